#include "tools/render/render_run.h"

#include <ebur128.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/streams.h"
#include "instrument/instrument.h"
#include "instrument/pitch.h"
#include "instrument/pluck.h"
#include "tools/render/progress.h"

namespace vorbel {

namespace {

constexpr int kChannels = 2;  // out1 left, out2 right

// An excitation's samples, placed at the sample where they start.
struct Placed {
  int64_t start;
  std::vector<float> samples;
};

// The excitations that go into "in" (all of them, or on the instrument those that are not
// notes).
std::vector<Placed> PlaceExcitations(const Plan& plan, uint32_t seed) {
  const size_t pluckLength = PluckLength(plan.sampleRate);
  std::vector<Placed> placed;
  for (size_t i = 0; i < plan.excitations.size(); ++i) {
    const Excitation& e = plan.excitations[i];
    if (plan.instrument && e.setsPitch) continue;
    placed.push_back({e.time.Sample(plan.sampleRate),
                      ExcitationSamples(e, pluckLength, seed + static_cast<uint32_t>(i))});
  }
  return placed;
}

// Adds the excitations that sound within [position, position + count) to the block of
// "in", summed in double and rounded once per sample.
void AddExcitations(const std::vector<Placed>& placed, int64_t position, size_t count,
                    std::vector<double>& sum, float* in) {
  std::fill_n(sum.begin(), count, 0.0);
  bool any = false;
  for (const Placed& p : placed) {
    const int64_t from = std::max(position, p.start);
    const int64_t to = std::min(position + static_cast<int64_t>(count),
                                p.start + static_cast<int64_t>(p.samples.size()));
    for (int64_t s = from; s < to; ++s) {
      sum[static_cast<size_t>(s - position)] += p.samples[static_cast<size_t>(s - p.start)];
      any = true;
    }
  }
  if (!any) return;
  for (size_t i = 0; i < count; ++i) {
    in[i] = static_cast<float>(static_cast<double>(in[i]) + sum[i]);
  }
}

// The notes of the plan as the instrument's events, in order of their sample.
std::vector<std::pair<int64_t, InstrumentEvent>> NoteEvents(const Plan& plan) {
  std::vector<std::pair<int64_t, InstrumentEvent>> events;
  for (const Excitation& e : plan.excitations) {
    if (!e.setsPitch) continue;
    InstrumentEvent event;
    event.kind = InstrumentEvent::Kind::kNoteOn;
    const bool tuned = e.request.AsksForFrequency();
    event.hz = tuned ? e.request.frequency : NominalFrequency(e.request.streamValue);
    event.pStr = tuned ? std::numeric_limits<float>::quiet_NaN() : e.request.streamValue;
    NearestNote nearest;
    event.key = NearestNoteOf(event.hz, &nearest)
                    ? static_cast<uint8_t>(std::clamp(nearest.midiNote, 0, 127))
                    : 0;
    event.level = e.amplitude;
    events.emplace_back(e.time.Sample(plan.sampleRate), event);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return events;
}

// The instrument's controls as the plan's pins hold them at `sample`. "feed", "f.lpf" and
// "peak.f" from a preset or the defaults become the musical controls they give at the presets'
// rate (as the LV2 presets do), so a score sounds the same at every rate and as the plugin
// plays it; given with --set they go to the model as they are.
InstrumentControls ControlsAt(const Plan& plan, int64_t sample) {
  InstrumentControls controls;
  for (int c = 0; c < kModelControlCount; ++c) {
    controls.model[c] = plan.ValueAt(kModelPinNames[kPinFirstControl + c], sample);
  }
  controls.inputPitchHz = std::numeric_limits<double>::quiet_NaN();  // "p.str" as it is
  const MusicalControls musical = MusicalOf(controls.model);
  const auto given = [&](const char* pin) {
    return std::find(plan.setPins.begin(), plan.setPins.end(), pin) != plan.setPins.end();
  };
  if (!given("feed")) controls.decaySeconds = musical.decaySeconds;
  if (!given("f.lpf")) controls.brightnessHz = musical.brightnessHz;
  if (!given("peak.f")) controls.peakHz = musical.peakHz;
  return controls;
}

// Hands a block of both outputs on, once each sample is known to be a finite number.
void Deliver(const Plan& plan, const float* const out[2], size_t count, int64_t position,
             const BlockSink& sink) {
  const std::vector<PinInfo>& pins = plan.instance->Pins();
  const int outPins[2] = {plan.out1, plan.out2};
  for (int ch = 0; ch < kChannels; ++ch) {
    const float* bad =
        std::find_if(out[ch], out[ch] + count, [](float v) { return !std::isfinite(v); });
    if (bad != out[ch] + count) {
      throw Refusal{
          "the string became unstable: " + pins[static_cast<size_t>(outPins[ch])].name +
          " is not a finite number from " +
          Format("%.3f", static_cast<double>(position + (bad - out[ch])) / plan.sampleRate) +
          " s on (lower \"feed\", \"peak.q\" or \"peak.amt\"); nothing written"};
    }
  }
  std::string error;
  if (!sink(out, count, position, &error)) throw Refusal{error};
}

// Runs the plan's frames in blocks of options.block: `play(position, count, out)` makes a
// block's two outputs, which go on to the sink; a progress bar, and a stop when
// `interrupted` becomes non-zero. Returns the wall-clock seconds.
template <typename PlayBlock>
double RunBlocks(const Plan& plan, const RenderOptions& options, const BlockSink& sink,
                 const std::atomic<int>& interrupted, PlayBlock play) {
  const int64_t block = options.block;
  ProgressBar progress(plan.frames, !options.quiet);
  const auto started = std::chrono::steady_clock::now();
  for (int64_t position = 0; position < plan.frames;) {
    const size_t count = static_cast<size_t>(std::min(block, plan.frames - position));
    const float* out[2] = {nullptr, nullptr};
    play(position, count, out);
    Deliver(plan, out, count, position, sink);
    position += static_cast<int64_t>(count);
    progress.Update(position);
    if (interrupted != 0) throw Interrupted(interrupted.load());
  }
  progress.Finish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// An instrument of `voices` voices on the plan's module library, its one log line (a voice
// that ran away) said as a warning.
std::unique_ptr<Instrument> MakeInstrument(const Plan& plan, int voices) {
  std::unique_ptr<Instrument> instrument =
      Instrument::Create(plan.library->makeModule(), plan.sampleRate, voices);
  if (instrument == nullptr) {
    throw Refusal{"the module library '" + plan.library->path() +
                  "' does not play as the instrument at this rate"};
  }
  instrument->SetLog(
      [](void*, const char* message) { std::fprintf(stderr, "vorbel: warning: %s\n", message); },
      nullptr);
  return instrument;
}

// The score on the instrument: its notes as events, what else excites the string into "in",
// the controls as the pins hold them at each block's end (held ones never move).
double RunInstrument(Plan& plan, const RenderOptions& options, const BlockSink& sink,
                     const std::atomic<int>& interrupted) {
  std::unique_ptr<Instrument> instrument = MakeInstrument(plan, VoicesOf(options));
  const size_t block = static_cast<size_t>(options.block);
  const std::vector<Placed> placed = PlaceExcitations(plan, options.seed);
  const auto events = NoteEvents(plan);
  std::vector<float> in(block, 0.0f), left(block), right(block);
  std::vector<double> excitation(block);
  size_t next = 0;
  return RunBlocks(
      plan, options, sink, interrupted, [&](int64_t position, size_t count, const float* out[2]) {
        std::fill_n(in.begin(), count, 0.0f);
        if (plan.inPin >= 0) plan.sources[plan.inPin].Fill(position, count, in.data());
        if (!placed.empty()) {
          AddExcitations(placed, position, count, excitation, in.data());
        }
        const int64_t end = position + static_cast<int64_t>(count);
        instrument->SetControls(ControlsAt(plan, end - 1));
        instrument->Begin(in.data(), left.data(), right.data(), static_cast<uint32_t>(count));
        for (; next < events.size() && events[next].first < end; ++next) {
          InstrumentEvent event = events[next].second;
          event.frame = static_cast<uint32_t>(events[next].first - position);
          instrument->Event(event);
        }
        instrument->End();
        out[0] = left.data();
        out[1] = right.data();
      });
}

// A MIDI file's channel on the instrument: its messages, and the next one to play.
struct ChannelPlayer {
  std::unique_ptr<Instrument> instrument;
  const std::vector<SongMessage>* messages = nullptr;
  size_t next = 0;
};

// A MIDI file on the instrument: one instrument for every channel that plays notes, so that
// one channel's pedal and bend leave the others alone; their outputs summed.
double RunSong(Plan& plan, const RenderOptions& options, const BlockSink& sink,
               const std::atomic<int>& interrupted) {
  std::vector<ChannelPlayer> players;
  for (const std::vector<SongMessage>& messages : plan.song->channels) {
    if (!messages.empty()) players.push_back({MakeInstrument(plan, VoicesOf(options)), &messages});
  }
  const size_t block = static_cast<size_t>(options.block);
  std::vector<float> left(block), right(block), mixLeft(block), mixRight(block);
  return RunBlocks(
      plan, options, sink, interrupted, [&](int64_t position, size_t count, const float* out[2]) {
        const int64_t end = position + static_cast<int64_t>(count);
        const InstrumentControls controls = ControlsAt(plan, end - 1);
        for (size_t p = 0; p < players.size(); ++p) {
          ChannelPlayer& player = players[p];
          // The first channel plays straight into the mix, the others are added to it.
          player.instrument->SetControls(controls);
          player.instrument->Begin(nullptr, p == 0 ? mixLeft.data() : left.data(),
                                   p == 0 ? mixRight.data() : right.data(),
                                   static_cast<uint32_t>(count));
          const std::vector<SongMessage>& messages = *player.messages;
          for (; player.next < messages.size() && messages[player.next].sample < end;
               ++player.next) {
            InstrumentEvent event;
            if (ReadMidi(messages[player.next].bytes, sizeof(SongMessage::bytes),
                         static_cast<uint32_t>(messages[player.next].sample - position), &event)) {
              player.instrument->Event(event);
            }
          }
          player.instrument->End();
          if (p == 0) continue;
          for (size_t i = 0; i < count; ++i) {
            mixLeft[i] = static_cast<float>(static_cast<double>(mixLeft[i]) + left[i]);
            mixRight[i] = static_cast<float>(static_cast<double>(mixRight[i]) + right[i]);
          }
        }
        out[0] = mixLeft.data();
        out[1] = mixRight.data();
      });
}

}  // namespace

struct OutputStage::Meter {
  ebur128_state* state = nullptr;
  ~Meter() {
    if (state != nullptr) ebur128_destroy(&state);
  }
};

OutputStage::OutputStage(AudioFileWriter& writer, PictureCapture* capture, double sampleRate,
                         double gain)
    : writer_(writer), capture_(capture), gain_(gain), meter_(std::make_unique<Meter>()) {
  // The histogram keeps the meter's memory fixed however long the render runs.
  meter_->state = ebur128_init(kChannels, static_cast<unsigned long>(sampleRate),
                               EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
}

OutputStage::~OutputStage() = default;

bool OutputStage::Take(const float* const out[2], size_t count, int64_t position,
                       std::string* error) {
  const float* written[2] = {out[0], out[1]};
  for (int ch = 0; ch < kChannels; ++ch) {
    if (gain_ != 1.0) {
      scaled_[ch].resize(count);
      for (size_t i = 0; i < count; ++i) {
        scaled_[ch][i] = static_cast<float>(static_cast<double>(out[ch][i]) * gain_);
      }
      written[ch] = scaled_[ch].data();
    }
  }
  interleaved_.resize(count * kChannels);
  for (size_t i = 0; i < count; ++i) {
    for (int ch = 0; ch < kChannels; ++ch) {
      const float v = written[ch][i];
      peak_[ch] = std::max(peak_[ch], std::fabs(static_cast<double>(v)));
      interleaved_[i * kChannels + static_cast<size_t>(ch)] = v;
    }
  }
  if (meter_->state != nullptr) ebur128_add_frames_float(meter_->state, interleaved_.data(), count);
  if (capture_ != nullptr) capture_->Add(written, count, position);
  return writer_.Write(interleaved_.data(), count, error);
}

void OutputStage::Report(RunResult* result) const {
  result->peak[0] = peak_[0];
  result->peak[1] = peak_[1];
  double loudness = -HUGE_VAL;
  if (meter_->state != nullptr) ebur128_loudness_global(meter_->state, &loudness);
  result->loudness = loudness;
  result->gain = gain_;
  result->clipped = writer_.clipped();
}

std::unique_ptr<Spool> Spool::Create(std::string* error) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/vorbel-spool.XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = "cannot make a temporary file in '" + pattern.substr(0, pattern.rfind('/')) +
             "' to normalise the render: " + std::strerror(errno);
    return nullptr;
  }
  unlink(pattern.c_str());  // gone with the descriptor, whatever ends the program
  std::unique_ptr<Spool> spool(new Spool());
  spool->file_ = fdopen(fd, "w+b");
  if (spool->file_ == nullptr) {
    close(fd);
    *error = std::string("cannot keep the render to normalise it: ") + std::strerror(errno);
    return nullptr;
  }
  return spool;
}

Spool::~Spool() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Spool::Take(const float* const out[2], size_t count, int64_t /*position*/,
                 std::string* error) {
  interleaved_.resize(count * kChannels);
  for (size_t i = 0; i < count; ++i) {
    for (int ch = 0; ch < kChannels; ++ch) {
      peak_ = std::max(peak_, std::fabs(static_cast<double>(out[ch][i])));
      interleaved_[i * kChannels + static_cast<size_t>(ch)] = out[ch][i];
    }
  }
  if (std::fwrite(interleaved_.data(), sizeof(float), interleaved_.size(), file_) !=
      interleaved_.size()) {
    *error = std::string("cannot keep the render to normalise it: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Spool::Replay(size_t block, const BlockSink& sink, std::string* error) {
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    *error = std::string("cannot read back the kept render: ") + std::strerror(errno);
    return false;
  }
  interleaved_.resize(block * kChannels);
  std::vector<float> channels[2] = {std::vector<float>(block), std::vector<float>(block)};
  const float* out[2] = {channels[0].data(), channels[1].data()};
  for (int64_t position = 0;;) {
    const size_t frames = std::fread(interleaved_.data(), sizeof(float) * kChannels, block, file_);
    for (size_t i = 0; i < frames; ++i) {
      channels[0][i] = interleaved_[i * kChannels];
      channels[1][i] = interleaved_[i * kChannels + 1];
    }
    if (frames > 0 && !sink(out, frames, position, error)) return false;
    position += static_cast<int64_t>(frames);
    if (frames < block) break;
  }
  if (std::ferror(file_) != 0) {
    *error = std::string("cannot read back the kept render: ") + std::strerror(errno);
    return false;
  }
  return true;
}

double NormalizingGain(double peak, double targetDbfs) {
  if (!(peak > 0.0)) return 1.0;
  return std::pow(10.0, targetDbfs / 20.0) / peak;
}

double RunRender(Plan& plan, const RenderOptions& options, const BlockSink& sink,
                 const std::atomic<int>& interrupted) {
  if (plan.song) return RunSong(plan, options, sink, interrupted);
  if (plan.instrument) return RunInstrument(plan, options, sink, interrupted);
  HostInstance& instance = *plan.instance;
  instance.SetSampleRate(static_cast<float>(options.rate));
  instance.SetBlockSize(options.block);
  instance.Open();

  const size_t size = static_cast<size_t>(options.block);
  const std::vector<PinInfo>& pins = instance.Pins();
  StreamSet buffers;
  buffers.streams.resize(pins.size());
  for (int pin : plan.inputPins) buffers[static_cast<size_t>(pin)].assign(size, 0.0f);
  buffers[static_cast<size_t>(plan.out1)].assign(size, 0.0f);
  buffers[static_cast<size_t>(plan.out2)].assign(size, 0.0f);
  buffers.Attach(instance);

  const std::vector<Placed> placed = PlaceExcitations(plan, options.seed);
  std::vector<double> excitation(size);
  return RunBlocks(
      plan, options, sink, interrupted, [&](int64_t position, size_t count, const float* out[2]) {
        for (int pin : plan.inputPins) {
          plan.sources[pin].Fill(position, count, buffers[static_cast<size_t>(pin)].data());
        }
        if (plan.inPin >= 0 && !placed.empty()) {
          AddExcitations(placed, position, count, excitation,
                         buffers[static_cast<size_t>(plan.inPin)].data());
        }
        instance.Process(0, static_cast<int32_t>(count));
        out[0] = buffers[static_cast<size_t>(plan.out1)].data();
        out[1] = buffers[static_cast<size_t>(plan.out2)].data();
      });
}

}  // namespace vorbel
