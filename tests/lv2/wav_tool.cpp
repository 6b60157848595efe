// Audio files for the tests of the packaged hosts:
//   lv2_wav_tool click OUT.wav RATE SECONDS   a mono file, silent but for a 4 ms noise burst
//   lv2_wav_tool pitch IN.wav HZ              checks a recording: finite, sounding, and its
//                                             pitch within 1 cent of HZ one second after the
//                                             string is struck
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/lv2/pitch.h"

namespace {

// The pitch check passes only when the measured pitch lies strictly inside plus or minus this many
// cents of the requested one.
constexpr double kToleranceCents = 1.0;
// A click's burst starts 50 ms in and lasts 4 ms; at 48000 Hz that is samples 2400 up to, but not
// including, 2592.
constexpr double kBurstStart = 0.05, kBurstSeconds = 0.004;
// The pitch window opens a tenth of a second after the onset and spans one second: with an onset
// at 0.06 s it covers 0.16 s to 1.16 s.
constexpr double kSkipSeconds = 0.1, kWindowSeconds = 1.0;
constexpr float kOnsetFraction = 0.05f;  // of the peak: where the string is struck
// A recording whose loudest summed sample stays below this is refused as silent before any onset
// or pitch is sought.
constexpr float kSilence = 1e-3f;

// The generator's fixed seed gives every click of the same rate and length the same noise, so a
// packaged host sees the same input on every run.
int Click(const char* path, int rate, double seconds) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  // The length truncates rate times seconds: 44100 and 0.5 give 22050 frames.
  std::vector<float> x(static_cast<size_t>(rate * seconds), 0.0f);
  std::mt19937 generator(1);
  std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
  const size_t start = static_cast<size_t>(kBurstStart * rate);
  for (size_t i = start; i < start + static_cast<size_t>(kBurstSeconds * rate); ++i) {
    x[i] = noise(generator);
  }
  SNDFILE* file = sf_open(path, SFM_WRITE, &info);
  if (file == nullptr || sf_writef_float(file, x.data(), x.size()) != sf_count_t(x.size())) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, sf_strerror(file));
    return 1;
  }
  sf_close(file);
  return 0;
}

// Sums the channels to one signal, refuses non-finite or silent recordings, takes the onset as the
// first sample reaching 5% of the peak, and measures one second of pitch after a short skip.
int Pitch(const char* path, double hz) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<size_t>(info.frames), 0.0f);
  float peak = 0.0f;
  for (size_t i = 0; i < mono.size(); ++i) {
    // Channels are summed, not averaged; the scale does not matter, because the onset threshold is
    // a fraction of the peak and the peak search only compares magnitudes.
    for (int c = 0; c < info.channels; ++c) mono[i] += frames[i * info.channels + c];
    if (!std::isfinite(mono[i])) {
      std::fprintf(stderr, "%s: a non-finite sample at frame %zu\n", path, i);
      return 1;
    }
    peak = std::max(peak, std::fabs(mono[i]));
  }
  if (peak < kSilence) {
    std::fprintf(stderr, "%s: silent (peak %g)\n", path, peak);
    return 1;
  }
  // The scan always stops inside the buffer: the peak is the magnitude of one of the samples and
  // at least kSilence, so that sample reaches 5% of it.
  size_t onset = 0;
  while (std::fabs(mono[onset]) < kOnsetFraction * peak) ++onset;
  const double rate = info.samplerate;
  const size_t from = onset + static_cast<size_t>(kSkipSeconds * rate);
  const size_t count = static_cast<size_t>(kWindowSeconds * rate);
  // At 44100 Hz the window needs onset plus 4410 plus 44100 frames; a two-second file struck later
  // than about 0.9 s is refused.
  if (from + count > mono.size()) {
    std::fprintf(stderr, "%s: the string is struck at %.2f s, too late for a second of it\n", path,
                 onset / rate);
    return 1;
  }
  const double heard = vorbel::testing::PeakHz(mono.data() + from, count, rate, hz);
  const double cents = vorbel::testing::Cents(heard, hz);
  std::printf("%s: struck at %.3f s, heard %.4f Hz for %.4f Hz (%+.3f cents)\n", path, onset / rate,
              heard, hz, cents);
  return std::fabs(cents) < kToleranceCents ? 0 : 1;
}

}  // namespace

// Exit status is 0 for a passing check or a written file, 1 for a failed check or a file error,
// and 2 for any other command line.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "click" && argc == 5)
    return Click(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
  if (command == "pitch" && argc == 4) return Pitch(argv[2], std::atof(argv[3]));
  std::fprintf(stderr, "usage: lv2_wav_tool click OUT.wav RATE SECONDS | pitch IN.wav HZ\n");
  return 2;
}
