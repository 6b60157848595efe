// The vorbel program's render command, end to end: run the built program, read back what
// it wrote with libsndfile, and check what a listener (or a module developer) would notice.
#include <dirent.h>
#include <fcntl.h>
#include <fftw3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/midi_writer.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct Audio {
  int channels = 0;
  int rate = 0;
  int subtype = 0;
  std::vector<float> left;
  std::vector<float> right;
  size_t frames() const { return left.size(); }
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RenderToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorbel-render-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& name : Files()) unlink((dir_ + "/" + name).c_str());
    for (const char* name : {".out", ".err"}) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Every entry of the test folder but the captured output, hidden ones included.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != ".out" && name != ".err") names.push_back(name);
      }
      closedir(d);
    }
    return names;
  }

  // Starts the program with these arguments; stdout and stderr go to files in the folder,
  // standard input comes from `input`.
  pid_t Start(const std::vector<std::string>& args, char** env = environ,
              const std::string& program = VORBEL_PROGRAM, const std::string& input = "/dev/null") {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Path(".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, Path(".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return pid;
  }

  Result Finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    Result result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadText(Path(".out"));
    result.err = ReadText(Path(".err"));
    return result;
  }

  Result Run(const std::vector<std::string>& args) { return Finish(Start(args)); }
  // Runs a shell command line, in which $VORBEL names the program.
  Result RunShell(const std::string& script) {
    const std::string line = "VORBEL='" VORBEL_PROGRAM "'; " + script;
    return Finish(Start({"-c", line}, environ, "/bin/sh"));
  }

  // Renders into out.wav and reads it back; fails the test if the render fails.
  Audio Render(std::vector<std::string> args, const std::string& name = "out.wav") {
    args.insert(args.begin(), {"render", Path(name)});
    const Result result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return Read(Path(name));
  }

  static Audio Read(const std::string& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
      return audio;
    }
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.subtype = info.format & SF_FORMAT_SUBMASK;
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < info.frames && info.channels >= 2; ++i) {
      audio.left.push_back(frames[static_cast<size_t>(i * info.channels)]);
      audio.right.push_back(frames[static_cast<size_t>(i * info.channels + 1)]);
    }
    return audio;
  }

  std::string dir_;
};

// A 440 Hz string with segment B at 880 Hz, excited at a tenth of its length, picked up at
// 0.3 and 0.2, with no damping, no loss and no resonator ("in" is left to the excitations).
const std::vector<std::string> kLosslessA4 = {
    "--set",     "p.str=0.5", "--set",     "p.pos=0.6", "--set",      "f.lpf=1",   "--set",
    "i.pos=0.1", "--set",     "o.pos=0.3", "--set",     "o.pos2=0.2", "--set",     "feed=1",
    "--set",     "peak.f=0",  "--set",     "peak.q=0",  "--set",      "peak.amt=0"};

// The text without the lines that contain `needle`.
std::string WithoutLinesContaining(const std::string& text, const std::string& needle) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) == std::string::npos) kept += line + "\n";
  }
  return kept;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

double Peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
  double peak = 0.0;
  for (size_t i = from; i < std::min(to, x.size()); ++i)
    peak = std::max(peak, std::fabs(double{x[i]}));
  return peak;
}

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += double{x[i]} * double{x[i]};
  return std::sqrt(sum / static_cast<double>(to - from));
}

size_t FirstNonZero(const std::vector<float>& x) {
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != 0.0f) return i;
  }
  return x.size();
}

// The frequency of the strongest peak within half a semitone of `near`, from a Hann-windowed
// stretch zero-padded fourfold, refined by a parabola through the log magnitudes.
double PeakFrequency(const std::vector<float>& x, size_t start, double rate, double near) {
  const size_t n = 1 << 16;
  const size_t padded = n * 4;
  std::vector<double> in(padded, 0.0);
  for (size_t i = 0; i < n && start + i < x.size(); ++i) {
    in[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / n));
  }
  std::vector<fftw_complex> out(padded / 2 + 1);
  fftw_plan plan =
      fftw_plan_dft_r2c_1d(static_cast<int>(padded), in.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  auto magnitude = [&](size_t k) { return std::hypot(out[k][0], out[k][1]); };
  const double binWidth = rate / static_cast<double>(padded);
  const size_t lo = static_cast<size_t>(near * std::pow(2.0, -0.5 / 12.0) / binWidth);
  const size_t hi = static_cast<size_t>(near * std::pow(2.0, 0.5 / 12.0) / binWidth);
  size_t best = lo;
  for (size_t k = lo; k <= hi; ++k) {
    if (magnitude(k) > magnitude(best)) best = k;
  }
  const double a = std::log(magnitude(best - 1));
  const double b = std::log(magnitude(best));
  const double c = std::log(magnitude(best + 1));
  return (static_cast<double>(best) + 0.5 * (a - c) / (a - 2.0 * b + c)) * binWidth;
}

TEST_F(RenderToolTest, WritesTwoChannelsOfTheAskedLengthRateAndFormat) {
  struct Case {
    const char* format;
    int subtype;
  };
  for (const Case& c : {Case{"float", SF_FORMAT_FLOAT}, Case{"pcm24", SF_FORMAT_PCM_24},
                        Case{"pcm16", SF_FORMAT_PCM_16}}) {
    SCOPED_TRACE(c.format);
    const Audio audio =
        Render({"--preset", "pluck", "--rate", "48000", "--length", "0.5", "--format", c.format});
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.rate, 48000);
    EXPECT_EQ(audio.frames(), 24000u);
    EXPECT_EQ(audio.subtype, c.subtype);
    EXPECT_GT(Peak(audio.left), 0.01);
    EXPECT_GT(Peak(audio.right), 0.01);
  }
  // The summary names the length and the peak of each channel.
  const Result result = Run({"render", Path("out.wav"), "--preset", "pluck", "--length", "1"});
  EXPECT_THAT(result.out, HasSubstr("1.00 s, 44100 Hz, 32-bit float; peak out1 "));
  EXPECT_THAT(result.out, HasSubstr(" dBFS, out2 "));
  EXPECT_THAT(result.out, HasSubstr("real time"));
}

// Part of the geometry of the string, computed the way the model describes it: lengths in
// samples from the pitch inputs and the positions as fractions of the whole string.
struct Geometry {
  double lenA, lenB, exciteToJunction, exciteToEndB, pickup1, pickup2;
};

Geometry GeometryOf(double rate, double pStr, double pPos, double fLpf, double iPos, double oPos,
                    double oPos2) {
  auto pitchLength = [&](double v) { return rate / (440.0 * std::pow(2.0, 10.0 * v - 5.0)) / 2.0; };
  const double full = pitchLength(pStr);
  const double lenB = std::min(pitchLength(pPos) * (0.98 + 0.02 * fLpf), full - 1.0);
  const double toEndB = full * iPos;
  return {full - lenB,
          lenB,
          lenB - toEndB,
          toEndB,
          std::max(1.0, oPos * full),
          std::max(1.0, oPos2 * full)};
}

TEST_F(RenderToolTest, SilentUntilTheFirstArrivalAtTheSampleTheGeometryPredicts) {
  // An impulse at sample t0 reaches pickup 1 ("out2") through end B, and pickup 2 ("out1")
  // either straight from the junction (when it reflects) or once round segment A (when it is
  // open). Each delay line adds its whole number of samples to the first arrival.
  const int64_t t0 = 1000;
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    Geometry g;
    bool junctionOpen;
  };
  const Case cases[] = {
      {"lossless A4, junction open", Concat(kLosslessA4, {"--set", "f.pos=0"}),
       GeometryOf(44100, 0.5, 0.6, 1, 0.1, 0.3, 0.2), true},
      {"lossless A4, junction closed", Concat(kLosslessA4, {"--set", "f.pos=-1"}),
       GeometryOf(44100, 0.5, 0.6, 1, 0.1, 0.3, 0.2), false},
      {"default positions, a lower string",
       {"--set", "feed=1", "--set", "f.lpf=1", "--set", "p.str=0.27", "--set", "o.pos2=0.4"},
       GeometryOf(44100, 0.27, 0.4, 1, 0.17, 0.12, 0.4),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Audio audio = Render(Concat(c.settings, {"--impulse", "1000smp", "--length", "0.2"}));
    const auto whole = [](double x) { return static_cast<int64_t>(x); };
    const int64_t out2 = t0 + whole(c.g.exciteToEndB) + whole(c.g.pickup1);
    const int64_t out1 =
        c.junctionOpen ? t0 + whole(c.g.exciteToJunction) + 2 * whole(c.g.lenA) + whole(c.g.pickup2)
                       : t0 + whole(c.g.exciteToJunction) + whole(c.g.pickup2);
    EXPECT_EQ(static_cast<int64_t>(FirstNonZero(audio.right)), out2);
    EXPECT_EQ(static_cast<int64_t>(FirstNonZero(audio.left)), out1);
  }
  // The lossless A4 string's first output values arrive unchanged through the file.
  const Audio audio = Render(
      Concat(kLosslessA4, {"--set", "f.pos=0", "--impulse", "1000smp", "--length", "2000smp"}));
  EXPECT_NEAR(audio.right[1020], -0.954933, 1e-6);
  EXPECT_NEAR(audio.left[1080], -0.829854, 1e-6);
}

TEST_F(RenderToolTest, AnAudioFileOnAPinStreamsItsFirstChannel) {
  // A two-channel file whose first channel holds an impulse at sample 500 acts on "in" like
  // --impulse 500smp; its second channel is ignored.
  const std::string input = Path("impulse.wav");
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(input.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> frames(2 * 800, 0.0f);
  frames[2 * 500] = 1.0f;
  frames[2 * 100 + 1] = 1.0f;
  sf_writef_float(file, frames.data(), 800);
  sf_close(file);

  const Audio fromFile =
      Render(Concat(kLosslessA4, {"--set", "in=" + input, "--length", "3000smp"}), "a.wav");
  const Audio fromImpulse =
      Render(Concat(kLosslessA4, {"--impulse", "500smp", "--length", "3000smp"}), "b.wav");
  EXPECT_EQ(FirstNonZero(fromFile.right), 520u);
  EXPECT_EQ(fromFile.left, fromImpulse.left);
  EXPECT_EQ(fromFile.right, fromImpulse.right);
}

TEST_F(RenderToolTest, APluckSoundsAtThePitchThatPStrSelects) {
  // Stream values stay raw: the fundamental of "p.str" v is 440 * 2^(10 v - 5) Hz, the whole
  // string half its period long. With "f.lpf" 1 nothing else delays the wave; the pluck
  // preset's damping flattens a raw value by a few cents.
  struct Case {
    std::vector<std::string> settings;
    double pStr;
    int rate;
    double centsLow;
    double centsHigh;
  };
  const Case cases[] = {
      {{"--set", "f.lpf=1", "--set", "p.str=0.3"}, 0.3, 44100, -0.5, 0.5},
      {{"--set", "f.lpf=1", "--set", "p.str=0.5"}, 0.5, 48000, -0.5, 0.5},
      {{"--set", "f.lpf=1", "--set", "p.str=3.5V"}, 0.35, 44100, -0.5, 0.5},
      {{}, 0.3, 44100, -3.0, -0.5},
      {{"--set", "p.str=0.5"}, 0.5, 44100, -9.0, -3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.settings));
    const Audio audio = Render(Concat(
        c.settings, {"--preset", "pluck", "--rate", std::to_string(c.rate), "--length", "2"}));
    const double expected = 440.0 * std::pow(2.0, 10.0 * c.pStr - 5.0);
    const double found =
        PeakFrequency(audio.right, static_cast<size_t>(c.rate / 10), c.rate, expected);
    const double cents = 1200.0 * std::log2(found / expected);
    EXPECT_GE(cents, c.centsLow) << found << " Hz";
    EXPECT_LE(cents, c.centsHigh) << found << " Hz";
  }
}

// Pitches asked for as notes or frequencies, on the command line, in a score or as a
// ramp's end, sound at that pitch: within 1 cent, measured from the rendered spectrum, for
// each preset, damping and rate here (the tuning's own tests cover the whole table).
// The spectrum is taken from 10 ms, just after the pluck's burst: a high note under the
// preset's damping falls by 60 dB in under 0.1 s (C#7 at 48 kHz in 85 ms), and measured
// later its weak peak sits on the broad spectrum of the step where the silent voice stops
// (its slowly fading offset of a few millionths going to 0), which pulls it by over a cent.
TEST_F(RenderToolTest, RequestedPitchesSoundInTune) {
  struct Case {
    const char* preset;
    std::vector<std::string> settings;
    double frequency;
    int rate;
  };
  const Case cases[] = {
      {"pluck", {"--note", "0:E1"}, 41.2034, 44100},
      {"pluck", {"--note", "0:A2"}, 110.0, 44100},
      {"pluck", {"--note", "0:A3"}, 220.0, 44100},
      {"pluck", {"--note", "0:A4"}, 440.0, 44100},
      {"pluck", {"--note", "0:A5"}, 880.0, 44100},
      {"pluck", {"--note", "0:A6"}, 1760.0, 44100},
      {"pluck", {"--note", "0:C#7"}, 2217.46, 48000},
      {"pluck", {"--note", "0:220.5Hz"}, 220.5, 44100},
      {"pluck", {"--note", "0:1kHz"}, 1000.0, 96000},
      {"pluck", {"--set", "p.str=A4"}, 440.0, 44100},
      {"pluck", {"--set", "p.str=330Hz"}, 330.0, 44100},
      {"pluck", {"--set", "f.lpf=0.3", "--note", "0:A4"}, 440.0, 44100},
      {"pluck", {"--set", "f.lpf=0.6", "--note", "0:A4"}, 440.0, 44100},
      {"pluck", {"--set", "f.lpf=1", "--note", "0:A4"}, 440.0, 44100},
      {"pluck", {"--set", "f.lpf=0.6", "--note", "0:E1"}, 41.2034, 44100},
      {"resonant", {"--note", "0:A3"}, 220.0, 44100},
      {"resonant", {"--note", "0:A4"}, 440.0, 44100},
      {"two-strings", {"--note", "0:A4"}, 440.0, 44100},
      {"two-strings", {"--note", "0:E5"}, 659.255, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " " + ::testing::PrintToString(c.settings) + " at " +
                 std::to_string(c.rate));
    const Audio audio = Render(Concat(
        c.settings, {"--preset", c.preset, "--rate", std::to_string(c.rate), "--length", "2"}));
    const double found =
        PeakFrequency(audio.right, static_cast<size_t>(c.rate / 100), c.rate, c.frequency);
    const double cents = 1200.0 * std::log2(found / c.frequency);
    RecordProperty(std::string(c.preset) + " " + ::testing::PrintToString(c.settings) + " " +
                       std::to_string(c.rate),
                   std::to_string(cents));
    EXPECT_NEAR(cents, 0.0, 1.0) << found << " Hz";
  }
}

TEST_F(RenderToolTest, PresetsSoundPlausibleAndDifferent) {
  const char* presets[] = {"pluck", "two-strings", "resonant"};
  std::vector<Audio> renders;
  for (const char* preset : presets) {
    SCOPED_TRACE(preset);
    renders.push_back(Render({"--preset", preset, "--pluck", "0.1", "--length", "3"},
                             std::string(preset) + ".wav"));
    const Audio& audio = renders.back();
    for (const std::vector<float>* channel : {&audio.left, &audio.right}) {
      // Audible, unclipped, and dying away: the last half second is far quieter than the
      // half second after the pluck.
      EXPECT_GT(Peak(*channel), 0.1);
      EXPECT_LT(Peak(*channel), 1.0);
      const size_t half = static_cast<size_t>(audio.rate / 2);
      const double early = Rms(*channel, half / 5, half / 5 + half);
      const double late = Rms(*channel, channel->size() - half, channel->size());
      EXPECT_LT(late, early * 0.1);
    }
  }
  for (size_t a = 0; a < renders.size(); ++a) {
    for (size_t b = a + 1; b < renders.size(); ++b) {
      SCOPED_TRACE(std::string(presets[a]) + " against " + presets[b]);
      std::vector<float> difference(renders[a].right.size());
      for (size_t i = 0; i < difference.size(); ++i) {
        difference[i] = renders[a].right[i] - renders[b].right[i];
      }
      const size_t n = difference.size();
      EXPECT_GT(Rms(difference, 0, n), 0.5 * Rms(renders[a].right, 0, n));
    }
  }
}

// What the string cannot play as asked is said before the run; the render goes on.
TEST_F(RenderToolTest, WarnsOfNotesTheStringCannotPlayAsAsked) {
  std::ofstream(Path("high.score")) << "0 A9\n0.1 B9\n0.2 G#9\n0.3 A9\n0.4 B9\n0.5 A9\n";
  struct Case {
    std::vector<std::string> args;
    std::string warning;
    int lines;  // of standard error
  };
  const Case cases[] = {
      {{"--note", "0:A9"},
       "warning: --note 0:A9: A9 (14080 Hz) lies above the highest note the string plays at a "
       "rate of 44100 Hz, D#9 (9956.1 Hz)",
       1},
      {{"--note", "0:A9", "--rate", "22050"}, "plays at a rate of 22050 Hz, D#8 (4978 Hz)", 1},
      {{"--note", "0:A9", "--rate", "96000"}, "", 0},
      {{"--note", "0:2Hz"}, "lies below the lowest note the string plays", 1},
      {{"--set", "f.lpf=0.1", "--note", "0:A5"},
       "--note 0:A5: A5 (880 Hz) dies away within 6.5 periods and sounds as a click",
       1},
      {{"--set", "f.lpf=0.1", "--set", "p.str=0.65"}, "the string dies away within 6.", 1},
      {{"--preset", "two-strings", "--note", "0:A1"},
       "with the junction nearly closed only segment A can sound A1 (55 Hz), faintly",
       1},
      {{"--set", "i.pos=1.7"},
       "warning: --set i.pos=1.7: i.pos 1.7 is a stream value, 17 V, above the useful 0 to 1; "
       "for 1.7 V write 1.7V or 0.17",
       1},
      {{"--set", "i.pos=1.7V", "--set", "p.str=3V"}, "", 0},
      {{"--set", "p.pos=30kHz", "--note", "0:A2"},
       "segment B is shorter than one sample at a rate of 44100 Hz (\"p.pos\" too high)",
       1},
      {{"--set", "feed=0", "--note", "0:A2"}, "the string does not ring with these settings", 2},
      // A long score: four warnings of a kind, then one line that more follow.
      {{"--score", Path("high.score")}, "(more warnings like the one above", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"render", Path("out.wav"), "-q", "--length", "1"};
    if (std::find(c.args.begin(), c.args.end(), "--preset") == c.args.end()) {
      args.insert(args.end(), {"--preset", "pluck"});
    }
    const Result result = Run(Concat(args, c.args));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string err = WithoutLinesContaining(result.err, "the peak exceeds full scale");
    EXPECT_THAT(err, HasSubstr(c.warning));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.lines) << err;
  }
}

// vorbel info explains each pin beside the table: what it does, unit, useful range, volts.
TEST_F(RenderToolTest, InfoExplainsEachPin) {
  const Result result = Run({"info"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (const char* line : {
           "the host shows volts, ten times the stream value",
           "  p.str     pitch of the whole string\n            unit: 0.1 per octave, 0.5 = 440 Hz; "
           "useful: -0.2353 to 0.9647 at a rate of 44100 Hz, 2.7 to 11025 Hz (-2.353 V to "
           "9.647 V)",
           "  feed      gain per pass: 0 silent, near 1 rings long, above 1 grows\n            "
           "unit: gain; useful: 0 to 1 (0 V to 10 V)",
       }) {
    EXPECT_THAT(result.out, HasSubstr(line));
  }
}

TEST_F(RenderToolTest, ThePlotIsAPngPicture) {
  Render({"--preset", "pluck", "--score", VORBEL_EXAMPLES_DIR "/phrase.score", "--plot",
          Path("out.png")});
  std::ifstream png(Path("out.png"), std::ios::binary);
  std::vector<unsigned char> head(24);
  png.read(reinterpret_cast<char*>(head.data()), 24);
  ASSERT_TRUE(png);
  EXPECT_EQ(std::vector<unsigned char>(head.begin(), head.begin() + 8),
            (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  const auto be32 = [&](size_t at) {
    return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
  };
  EXPECT_EQ(be32(16), 1400);  // width and height from the header chunk
  EXPECT_EQ(be32(20), 1000);
}

TEST_F(RenderToolTest, RefusalsSayWhyExitNonZeroAndWriteNothing) {
  const std::string input48 = Path("at48k.wav");
  Render({"--preset", "pluck", "--rate", "48000", "--length", "0.1"}, "at48k.wav");
  {
    // A file whose second sample is not a number.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(Path("nan.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const float samples[3] = {0.0f, std::nanf(""), 0.0f};
    sf_writef_float(file, samples, 3);
    sf_close(file);
  }
  {
    std::ofstream(Path("keep.wav")) << "an existing file that a refused render leaves alone";
    std::ofstream(Path("notes.score")) << "0 A2\n1 H9\n";
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--set", "fed=0.9"}, "unknown pin 'fed'; input pins: in, p.str, p.pos, f.pos, i.pos"},
      {{"--set", "out1=0.9"}, "'out1' is not an input pin; input pins: in, p.str"},
      {{"--set", "feed"}, "--set needs NAME=VALUE"},
      {{"--set", "feed=0.9x"}, "'0.9x' is not a finite 32-bit number"},
      {{"--set", "feed=1e99"}, "'1e99' is not a finite 32-bit number"},
      {{"--set", "in=" + Path("missing.wav")}, "no file '" + Path("missing.wav")},
      {{"--set", "in=" + Path("notes.score")}, "cannot read audio file"},
      {{"--set", "in=" + input48}, "is at 48000 Hz but the render runs at 44100 Hz"},
      {{"--set", "o.pos=" + Path("nan.wav")}, "holds a sample that is not a finite number"},
      {{"--set", "feed=1", "--set", "feed=0.5"}, "pin 'feed' is set twice"},
      {{"--preset", "banjo"},
       "unknown preset 'banjo'; presets: pluck, two-strings, resonant, none"},
      {{"--length", "0"}, "--length 0: expected a length above 0"},
      {{"--length", "2h"}, "--length 2h: expected a length"},
      {{"--pluck", "5", "--length", "2"}, "--pluck 5: starts at 5.000 s, after the render's end"},
      {{"--impulse", "soon"}, "'soon' is not a time"},
      {{"--note", "0:H2"}, "'H2' is not a pitch"},
      {{"--note", "0:220"}, "p.str 220 is a stream value, 2200 V, above the useful"},
      {{"--note", "0:220"}, "; for 220 Hz write 220Hz"},
      {{"--set", "p.str=3"},
       "p.str 3 is a stream value, 30 V, above the useful -0.2353 to 0.9647 "
       "at a rate of 44100 Hz; for 3 V write 3V or 0.3"},
      {{"--set", "p.pos=0.3..40V"}, "p.pos 4 is a stream value, 40 V, above the useful"},
      {{"--set", "feed=A2"}, "'A2' is a pitch; only \"p.str\" and \"p.pos\" take pitches"},
      {{"--note", "0:-5Hz"}, "it must be above 0 Hz"},
      {{"--score", Path("notes.score")}, "notes.score:2: cannot read note '1:H9'"},
      {{"--score", Path("missing.score")}, "cannot read score"},
      {{"--format", "pcm8"}, "--format pcm8: choose float, pcm24 or pcm16"},
      {{"--rate", "100"}, "--rate 100: choose a sample rate"},
      {{"--plot", Path("out.jpg")}, "name it *.png"},
      {{"--module", Path("missing.so")}, "cannot load module library"},
      {{"--preset", "resonant", "--set", "feed=1", "--set", "peak.amt=1", "--set", "peak.q=0.99"},
       "the string became unstable"},
  };
  const std::vector<std::string> before = Files();
  for (const std::string& output : {Path("out.wav"), Path("keep.wav")}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      std::vector<std::string> args = {"render", output};
      if (std::find(c.args.begin(), c.args.end(), "--plot") == c.args.end()) {
        args.insert(args.end(), {"--plot", Path("out.png")});
      }
      const Result result = Run(Concat(args, c.args));
      EXPECT_NE(result.exitCode, 0);
      EXPECT_THAT(result.err, HasSubstr(c.message));
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_THAT(Files(), ::testing::UnorderedElementsAreArray(before));
    }
  }
  EXPECT_THAT(ReadText(Path("keep.wav")), HasSubstr("an existing file"));

  for (const std::string& output : {Path("out.m4a"), Path("no/such/folder/out.wav"), dir_}) {
    const Result result = Run({"render", output, "--preset", "pluck"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_THAT(result.err, HasSubstr("vorbel: cannot "));
    EXPECT_THAT(Files(), ::testing::UnorderedElementsAreArray(before));
  }
}

TEST_F(RenderToolTest, WithoutGnuplotAPlotIsRefusedBeforeAnythingIsWritten) {
  std::string path = "PATH=" + dir_;
  char* env[] = {path.data(), nullptr};
  const Result result = Finish(
      Start({"render", Path("out.wav"), "--preset", "pluck", "--plot", Path("out.png")}, env));
  EXPECT_NE(result.exitCode, 0);
  EXPECT_THAT(result.err, HasSubstr("no gnuplot program found"));
  EXPECT_TRUE(Files().empty());
}

TEST_F(RenderToolTest, AnInterruptedRenderLeavesNoFile) {
  // A long render, stopped as soon as its temporary file exists.
  const pid_t pid = Start({"render", Path("long.wav"), "--preset", "pluck", "--length", "3600"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Files().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(Files().empty());
  kill(pid, SIGTERM);
  const Result result = Finish(pid);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM);
  EXPECT_THAT(result.err, HasSubstr("interrupted; nothing written"));
  EXPECT_TRUE(Files().empty());
}

TEST_F(RenderToolTest, ExitCodesTellDoneRefusedAndUsageErrorsApart) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // expected within standard output
    std::string err;  // expected within standard error
  };
  const std::string out = Path("out.wav");
  const Case cases[] = {
      {{"--version"}, 0, "vorbel 0.", ""},
      {{"--help"}, 0, "Exit status: 0 done, 1 input refused", ""},
      {{"help"}, 0, "2 a usage error", ""},
      {{"help", "render"}, 0, "--quiet", ""},
      {{"help", "rendering"}, 2, "", "no command 'rendering'"},
      {{"rendr", out}, 2, "", "unknown command 'rendr'; did you mean 'render'?"},
      {{"xyzzy"}, 2, "", "unknown command 'xyzzy' (commands: info, render, validate, help)"},
      {{}, 2, "", "A subcommand is required"},
      {{"render", out, "--loud"}, 2, "", "--loud"},
      {{"render", "--preset", "pluck"}, 2, "", "render needs an output file"},
      {{"render", out, "--rate"}, 2, "", "--rate"},
      {{"render", out, "--rate", "fast"}, 2, "", "fast"},
      {{"render", out, "--set", "fed=1"}, 1, "", "vorbel: --set fed=1: unknown pin 'fed'"},
      {{"render", out, "--preset", "pluck", "--length", "0.1"},
       0,
       "out.wav: 0.10 s",
       "vorbel: no excitation given: one pluck at 0 s"},
      {{"render", out, "--preset", "pluck", "--length", "0.1", "-q"}, 0, "", ""},
      {{"render", out, "--length", "0.1", "--quiet", "--preset", "none"},
       0,
       "",
       "warning: the render is silent"},
      {{"render", "--note", "0:A2", "--length", "0.1", out},
       0,
       "; preset pluck (the default for notes); ",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result result = Run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.out.empty()) {
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_THAT(result.out, HasSubstr(c.out));
    }
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_THAT(result.err, HasSubstr(c.err));
    }
  }
}

TEST_F(RenderToolTest, OptionsAndTheOutputComeInAnyOrder) {
  // Every order gives the same samples as the output first; "o" stands for the output.
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"output first", {"o", "--note", "0:A2", "--note", "0.2:E3", "--set", "feed=0.99"}},
      {"output last", {"--note", "0:A2", "--note", "0.2:E3", "--set", "feed=0.99", "o"}},
      {"output between repeated options",
       {"--note", "0:A2", "o", "--note", "0.2:E3", "--set", "feed=0.99"}},
      {"output after --", {"--note", "0:A2", "--note", "0.2:E3", "--set", "feed=0.99", "--", "o"}},
      {"NAME=VALUE forms", {"--note=0:A2", "--note=0.2:E3", "o", "--set=feed=0.99"}},
  };
  const std::vector<std::string> common = {"--preset", "pluck", "--length", "0.5", "-q"};
  Audio first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"render"};
    for (const std::string& a : c.args) args.push_back(a == "o" ? Path("o.wav") : a);
    args.insert(args.begin() + 1, common.begin(), common.end());
    const Result result = Run(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Audio audio = Read(Path("o.wav"));
    EXPECT_EQ(audio.frames(), 22050u);
    if (first.frames() == 0) {
      first = audio;
    } else {
      EXPECT_EQ(audio.left, first.left);
      EXPECT_EQ(audio.right, first.right);
    }
    unlink(Path("o.wav").c_str());
  }
  // After --, a name that starts with a dash is the output, not an option.
  const Result dashed = RunShell("cd '" + dir_ + "' && \"$VORBEL\" render -q --preset pluck " +
                                 "--length 0.1 -- -dashed.wav");
  EXPECT_EQ(dashed.exitCode, 0) << dashed.err;
  EXPECT_EQ(Read(Path("-dashed.wav")).frames(), 4410u);
  // Two outputs, or one value too many for an option, are usage errors that name the word.
  for (const auto& [args, err] :
       {std::pair<std::vector<std::string>, std::string>{{"render", Path("a.wav"), Path("b.wav")},
                                                         "two outputs"},
        {{"render", Path("a.mid"), Path("b.mid")}, "two MIDI files"},
        {{"render", "--note", "0:A2", "0.5:E3", Path("a.wav")}, "0.5:E3"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr(err));
  }
}

TEST_F(RenderToolTest, ScoresTakeSharpsPlayChordsAndNameWhatTheyCannotRead) {
  static constexpr char kBinaryBytes[] = "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0";
  const std::string kBinaryScore(kBinaryBytes, sizeof(kBinaryBytes) - 1);
  struct Case {
    const char* name;
    std::string text;
    int exitCode;
    std::string err;  // expected within standard error ("" for none)
  };
  const Case cases[] = {
      {"a # inside a word", "# time pitch\n0 C#3 # a sharp\n0.5\tEb3\t0.3#x\n", 1,
       "score:3: cannot read note '0.5:Eb3:0.3#x': '0.3#x' is not an amplitude"},
      {"sharps and comments", "# time pitch\n0 C#3 # a sharp\n  # indented comment\n0.5 Eb3\n", 0,
       ""},
      {"a chord plays without a word", "0 A2\n0.5 C3\n0.5 E3 # the same time\n", 0, ""},
      {"binary", kBinaryScore, 1,
       "score:1: not a text score (it reads \"RIFF$\\x00\\x00\\x00WAVEfmt \\x10"},
      {"latin-1", "0 A2 \xE9t\xE9\n", 1,
       "score:1: not a text score (it reads \"0 A2 \\xE9t\\xE9\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(Path("score"), std::ios::binary) << c.text;
    const Result result =
        Run({"render", Path("out.wav"), "--preset", "pluck", "--score", Path("score"), "-q"});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_THAT(result.err, HasSubstr(c.err));
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    unlink(Path("out.wav").c_str());
  }
  // An unreadable score: the system's reason.
  for (const auto& [path, reason] :
       {std::pair<std::string, std::string>{Path("none"), "No such file"},
        {dir_, "Is a directory"}}) {
    const Result result = Run({"render", Path("out.wav"), "--score", path});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("cannot read score '" + path + "': " + reason));
  }
}

TEST_F(RenderToolTest, DashReadsTheScoreFromStandardInputAndWritesWavToStandardOutput) {
  // The audio alone goes to standard output, the summary to standard error.
  const Result piped = RunShell(
      "printf '0 A2\\n0.5 E3\\n' | \"$VORBEL\" render - --score - --preset "
      "pluck --length 1 | cat > '" +
      Path("piped.wav") + "'");
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_THAT(piped.err, HasSubstr("standard output: 1.00 s, 44100 Hz, 32-bit float"));
  const Audio audio = Read(Path("piped.wav"));
  EXPECT_EQ(audio.frames(), 44100u);
  // The same score from a file gives the same samples.
  std::ofstream(Path("phrase.score")) << "0 A2\n0.5 E3\n";
  const Audio fromFile =
      Render({"--score", Path("phrase.score"), "--preset", "pluck", "--length", "1"}, "file.wav");
  EXPECT_EQ(audio.left, fromFile.left);
  EXPECT_EQ(audio.right, fromFile.right);

  // A refused render writes nothing to standard output.
  const Result refused = RunShell("\"$VORBEL\" render - --set fed=1 > '" + Path("none.wav") + "'");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(ReadText(Path("none.wav")), "");

  // A reader that leaves early: the write fails with a reason, and no temporary file of
  // the render stays behind.
  const Result cut = RunShell("TMPDIR='" + dir_ + "' \"$VORBEL\" render - --preset pluck 2> '" +
                              Path("cut.err") + "' | head -c 100 > /dev/null; cat '" +
                              Path("cut.err") + "'; rm '" + Path("cut.err") + "'");
  EXPECT_THAT(cut.out, HasSubstr("vorbel: cannot write to standard output: Broken pipe"));
  EXPECT_THAT(Files(),
              ::testing::UnorderedElementsAre("piped.wav", "phrase.score", "file.wav", "none.wav"));

  // A score on standard input names it in messages.
  const Result bad =
      RunShell("printf '0 H2\\n' | \"$VORBEL\" render '" + Path("x.wav") + "' --score -");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(bad.err, HasSubstr("standard input:1: cannot read note"));

  if (RunShell("command -v sox").exitCode != 0) GTEST_SKIP() << "sox is not installed";
  const Result sox = RunShell("\"$VORBEL\" render - --note 0:A2 --preset pluck | sox - -n stat");
  EXPECT_EQ(sox.exitCode, 0) << sox.err;
  EXPECT_THAT(sox.err, HasSubstr("Length (seconds):      3.000000"));
  EXPECT_THAT(sox.err, ::testing::Not(HasSubstr("WARN")));
}

TEST_F(RenderToolTest, FloatWavsCarryTheExtendedFormatChunk) {
  // A non-PCM WAV's format chunk holds 18 bytes: the 16 of PCM and an extension size (0).
  Render({"--preset", "pluck", "--length", "0.2"});
  const std::string wav = ReadText(Path("out.wav"));
  ASSERT_GT(wav.size(), 46u);
  EXPECT_EQ(wav.substr(12, 8), std::string("fmt \x12\0\0\0", 8));
  EXPECT_EQ(wav.substr(20, 2), std::string("\x03\0", 2));  // IEEE float
  EXPECT_EQ(wav.substr(36, 2), std::string("\0\0", 2));    // no extension
  const Audio audio = Read(Path("out.wav"));
  EXPECT_EQ(audio.frames(), 8820u);
  EXPECT_EQ(audio.subtype, SF_FORMAT_FLOAT);
  if (RunShell("command -v sox").exitCode != 0) GTEST_SKIP() << "sox is not installed";
  const Result sox = RunShell("sox '" + Path("out.wav") + "' -n stat");
  EXPECT_EQ(sox.exitCode, 0);
  EXPECT_THAT(sox.err, ::testing::Not(HasSubstr("WARN"))) << sox.err;
}

TEST_F(RenderToolTest, FlacIsTwentyFourBitUnlessToldOtherwise) {
  const Result result = Run({"render", Path("out.flac"), "--preset", "pluck", "--length", "0.2"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("24-bit PCM FLAC (FLAC's default"));
  EXPECT_EQ(Read(Path("out.flac")).subtype, SF_FORMAT_PCM_24);
  EXPECT_EQ(
      Render({"--preset", "pluck", "--length", "0.2", "--format", "pcm16"}, "16.flac").subtype,
      SF_FORMAT_PCM_16);
  const Result refused = Run({"render", Path("f.flac"), "--format", "float"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("FLAC holds no float samples"));
}

// The number in the summary that follows `label` ("loudness " gives the LUFS figure).
double SummaryNumber(const std::string& summary, const std::string& label) {
  const std::string::size_type at = summary.find(label);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no '" << label << "' in " << summary;
    return NAN;
  }
  return std::strtod(summary.c_str() + at + label.size(), nullptr);
}

TEST_F(RenderToolTest, LossyFilesReadBackWithTheirLengthAndChannels) {
  struct Case {
    const char* name;
    const char* rate;
    const char* summary;
    bool sox;  // sox reads it (Debian's sox has no Opus reader)
  };
  const Case cases[] = {
      {"out.mp3", "44100", "MP3, quality 6 of 10", true},
      {"out.ogg", "22050", "Ogg Vorbis, quality 6 of 10", true},
      {"out.oga", "96000", "Ogg Vorbis, quality 6 of 10", true},
      {"out.opus", "48000", "Opus, quality 6 of 10", false},
  };
  constexpr double kSeconds = 1.5;
  constexpr double kPaddingSeconds = 0.05;  // what a decoder may add of the encoder's delay
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = Run({"render", "--preset", "pluck", "--note", "0:A2", "--length", "1.5",
                               "--rate", c.rate, Path(c.name)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(c.summary));
    const Audio audio = Read(Path(c.name));
    const double rate = std::atof(c.rate);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.rate, static_cast<int>(rate));
    EXPECT_NEAR(static_cast<double>(audio.frames()) / rate, kSeconds, kPaddingSeconds);
    // The sound survives the encoder: its peak within 2 dB of the summary's.
    const double peakDb = 20.0 * std::log10(Peak(audio.left));
    EXPECT_NEAR(peakDb, SummaryNumber(result.out, "peak out1 "), 2.0);
    if (!c.sox || RunShell("command -v soxi").exitCode != 0) continue;
    const Result soxi = RunShell("soxi -D '" + Path(c.name) + "'; soxi -c '" + Path(c.name) + "'");
    ASSERT_EQ(soxi.exitCode, 0) << soxi.err;
    std::istringstream figures(soxi.out);
    double seconds = 0.0;
    int channels = 0;
    figures >> seconds >> channels;
    EXPECT_NEAR(seconds, kSeconds, kPaddingSeconds);
    EXPECT_EQ(channels, 2);
  }

  // The quality decides the size, from either end of its scale.
  for (const char* name : {"q.mp3", "q.ogg"}) {
    SCOPED_TRACE(name);
    off_t sizes[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      const std::string file = Path(std::to_string(i) + name);
      const Result result =
          Run({"render", "-q", "--preset", "pluck", "--quality", i == 0 ? "0" : "10", file});
      EXPECT_EQ(result.exitCode, 0) << result.err;
      struct stat st {};
      stat(file.c_str(), &st);
      sizes[i] = st.st_size;
    }
    EXPECT_LT(sizes[0] * 3 / 2, sizes[1]);
  }

  // A compressed file streams into a pin like any other.
  const Result fed =
      Run({"render", "-q", Path("fed.wav"), "--set", "in=" + Path("out.ogg"), "--rate", "22050"});
  EXPECT_EQ(fed.exitCode, 0) << fed.err;
  EXPECT_EQ(Read(Path("fed.wav")).frames(), static_cast<size_t>((1.5 + 3.0) * 22050));

  // What the lossy files cannot take is refused before anything is written.
  struct Refused {
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  };
  const Refused refusals[] = {
      {{Path("r.opus")}, 1, "Opus holds only 8000, 12000, 16000, 24000 or 48000 Hz, not 44100"},
      {{Path("r.mp3"), "--rate", "96000"}, 1, "choose --rate 44100"},
      {{Path("r.mp3"), "--format", "pcm16"}, 1, "holds no float or PCM samples"},
      {{Path("r.wav"), "--quality", "5"}, 1, "the quality is for .mp3, .ogg and .opus"},
      {{Path("r.ogg"), "--quality", "11"}, 2, "--quality"},
      {{Path("r.m4a")}, 1, "use .wav, .aiff, .flac, .mp3, .ogg (or .oga) or .opus"},
  };
  const std::vector<std::string> before = Files();
  for (const Refused& r : refusals) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    const Result result = Run(Concat({"render", "--preset", "pluck"}, r.args));
    EXPECT_EQ(result.exitCode, r.exitCode);
    EXPECT_THAT(result.err, HasSubstr(r.err));
  }
  EXPECT_EQ(Files(), before);
}

TEST_F(RenderToolTest, NormalizeScalesTheWholeRenderToThePeakAsked) {
  const Result plain = Run({"render", Path("plain.wav"), "--preset", "pluck", "--note", "0:A2"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const double plainLoudness = SummaryNumber(plain.out, "loudness ");
  const Audio reference = Read(Path("plain.wav"));
  struct Case {
    const char* name;
    const char* format;
    const char* peak;
    double tolerance;  // dB: the float's rounding, or 16-bit steps
  };
  for (const Case& c : {Case{"n.wav", "float", "-1", 1e-6}, Case{"n6.wav", "float", "-6", 1e-6},
                        Case{"n.flac", "pcm16", "-0.5", 0.01}}) {
    SCOPED_TRACE(c.name);
    const Result result = Run({"render", Path(c.name), "--preset", "pluck", "--note", "0:A2",
                               "--normalize", c.peak, "--format", c.format});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Audio audio = Read(Path(c.name));
    const double peak = std::max(Peak(audio.left), Peak(audio.right));
    EXPECT_NEAR(20.0 * std::log10(peak), std::atof(c.peak), c.tolerance);
    // One gain for the whole render and both channels: the shape stays.
    const double gain = SummaryNumber(result.out, "normalised by ");
    EXPECT_NEAR(Peak(audio.right) / Peak(audio.left), Peak(reference.right) / Peak(reference.left),
                1e-3);
    EXPECT_NEAR(SummaryNumber(result.out, "loudness ") - plainLoudness, gain, 0.1);
    EXPECT_EQ(audio.frames(), reference.frames());
  }
  // Silence has no peak to scale: said, and written as it is.
  const Result silent =
      Run({"render", Path("s.wav"), "--length", "0.2", "--normalize", "-1", "--preset", "none"});
  EXPECT_EQ(silent.exitCode, 0);
  EXPECT_THAT(silent.err, HasSubstr("nothing to normalise: the render is silent"));
  EXPECT_THAT(silent.out, HasSubstr("loudness below the gate"));
  // Above full scale or not a number: a usage error.
  for (const char* peak : {"3", "loud"}) {
    EXPECT_EQ(Run({"render", Path("x.wav"), "--normalize", peak}).exitCode, 2) << peak;
  }
}

TEST_F(RenderToolTest, MidiFilesPlayEveryChannelAndSayWhatTheyLeftOut) {
  using vorbel::test::MidiFileBytes;
  using vorbel::test::TrackWriter;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  };
  // Two channels, one per track: each plays through the instrument with the default preset,
  // and choosing a channel or a track leaves the other out.
  TrackWriter low, high;
  low.NoteOn(0, 0, 45, 100).NoteOff(480, 0, 45).End();
  high.NoteOn(240, 1, 76, 100).NoteOff(480, 1, 76).End();
  const std::string song = write("song.mid", MidiFileBytes(1, 480, {low, high}));
  const Result both = Run({"render", song, Path("both.wav")});
  ASSERT_EQ(both.exitCode, 0) << both.err;
  EXPECT_THAT(both.out, HasSubstr("preset pluck (the default for notes)"));
  EXPECT_THAT(both.err, HasSubstr("song.mid: 2 notes on channels 1, 2, 8 voices each"));
  const Audio all = Read(Path("both.wav"));
  EXPECT_EQ(all.frames(), static_cast<size_t>((0.75 + 3.0) * 44100));
  const Audio first = Render({"--midi", song, "--channels", "1"}, "first.wav");
  const Audio second = Render({song, "--tracks", "2"}, "second.wav");
  EXPECT_GT(Peak(first.left, 0, 11025), 0.01);  // the low note from 0 s
  EXPECT_EQ(Peak(second.left, 0, 11025), 0.0);  // the high one from 0.25 s
  EXPECT_GT(Peak(second.left), 0.01);
  // The two channels' instruments summed give the whole.
  for (size_t i = 0; i < all.frames(); ++i) {
    ASSERT_EQ(all.left[i], static_cast<float>(double{first.left[i]} + second.left[i])) << i;
  }

  // Broken and hostile files: a clear error, or the render with a warning; never a crash or
  // a render beyond what the file plays.
  TrackWriter good;
  good.NoteOn(0, 0, 57, 100).NoteOff(480, 0, 57).End();
  const std::string goodBytes = MidiFileBytes(0, 480, {good});
  TrackWriter huge;
  huge.NoteOn(0, 0, 57, 100).NoteOff(0x0FFFFFFF, 0, 57).End(0x0FFFFFFF);
  TrackWriter noStatus;
  noStatus.Raw(0, {57, 100}).NoteOff(480, 0, 57).End();
  TrackWriter zeroTempo;
  zeroTempo.Tempo(0, 0).NoteOn(0, 0, 57, 100).End(480);
  TrackWriter crowd;
  for (int i = 0; i < 1'000'000; ++i) crowd.NoteOn(0, 0, 40 + i % 40, 100);
  crowd.End();
  struct Case {
    const char* name;
    std::string bytes;
    int exitCode;
    const char* err;
    double seconds;  // the render's length when it is made
  };
  const Case cases[] = {
      {"truncated", goodBytes.substr(0, goodBytes.size() - 6), 0, "cut short", 3.5},
      {"huge delta times", MidiFileBytes(0, 480, {huge}), 0, "later than", 3.0},
      {"a data byte without a status", MidiFileBytes(0, 480, {noStatus}), 1,
       "holds no notes (track 1 at byte 23: a data byte (0x39) without a status byte", 0},
      {"zero tempo", MidiFileBytes(0, 480, {zeroTempo}), 0, "a tempo of zero", 3.5},
      {"a million notes at once", MidiFileBytes(0, 480, {crowd}), 0, "999992 notes are left out",
       3.0},
      {"division zero", goodBytes.substr(0, 12) + std::string(2, '\0') + goodBytes.substr(14), 1,
       "zero ticks per quarter note", 0},
      {"not a MIDI file", "RIFF\x24\0\0\0WAVEfmt ", 1, "not a Standard MIDI File", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("hostile.mid", c.bytes);
    const Result result = Run({"render", "-q", path, Path("h.wav"), "--rate", "8000"});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.err));
    if (c.exitCode == 0) {
      EXPECT_EQ(Read(Path("h.wav")).frames(), static_cast<size_t>(c.seconds * 8000));
    }
    unlink(Path("h.wav").c_str());
  }
  // What cannot be read or chosen is refused before anything is written.
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{Path("none.mid")}, "cannot read MIDI file"},
           {{song, "--channels", "3"}, "holds no notes on the chosen channels and tracks"},
           {{song, "--channels", "17"}, "numbers from 1 to 16"},
           {{song, "--tracks", "3"}, "has 2 tracks, no track 3"},
           {{song, "--note", "0:A2"}, "leave out --note"},
           {{"--channels", "1"}, "give one (song.mid)"},
       }) {
    SCOPED_TRACE(err);
    const Result result = Run(Concat({"render", Path("r.wav")}, args));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr(err));
    EXPECT_NE(access(Path("r.wav").c_str(), F_OK), 0);
  }
}

TEST_F(RenderToolTest, ReadOnlyOutputsAreRefusedAndLinksLeadToTheirTargets) {
  // A read-only file stays as it is (even for root, who could write it).
  std::ofstream(Path("kept.wav")) << "read-only";
  chmod(Path("kept.wav").c_str(), 0444);
  const Result refused = Run({"render", Path("kept.wav"), "--preset", "pluck"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("cannot write '" + Path("kept.wav") + "': Permission denied"));
  EXPECT_EQ(ReadText(Path("kept.wav")), "read-only");

  // A link stays a link; its target (existing, or not yet) receives the render.
  std::ofstream(Path("target.wav")) << "old";
  ASSERT_EQ(symlink("target.wav", Path("link.wav").c_str()), 0);
  ASSERT_EQ(symlink(Path("new.wav").c_str(), Path("dangling.wav").c_str()), 0);
  for (const char* link : {"link.wav", "dangling.wav"}) {
    SCOPED_TRACE(link);
    Render({"--preset", "pluck", "--length", "0.1"}, link);
    struct stat st {};
    ASSERT_EQ(lstat(Path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(Read(Path("target.wav")).frames(), 4410u);
  EXPECT_EQ(Read(Path("new.wav")).frames(), 4410u);
  // A link to a read-only file is refused like the file.
  ASSERT_EQ(symlink("kept.wav", Path("ro-link.wav").c_str()), 0);
  EXPECT_EQ(Run({"render", Path("ro-link.wav"), "--preset", "pluck"}).exitCode, 1);
  EXPECT_EQ(ReadText(Path("kept.wav")), "read-only");
}

}  // namespace
