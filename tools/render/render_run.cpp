#include "tools/render/render_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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

// Checks a block of both outputs, adds it to the result, the picture and the file.
void TakeBlock(const Plan& plan, const float* const out[2], size_t count, int64_t position,
               std::vector<float>& interleaved, AudioFileWriter& writer, PictureCapture* capture,
               RunResult& result) {
  const std::vector<PinInfo>& pins = plan.instance->Pins();
  const int outPins[2] = {plan.out1, plan.out2};
  std::string error;
  for (size_t i = 0; i < count; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      const float v = out[ch][i];
      if (!std::isfinite(v)) {
        throw Refusal{"the string became unstable: " + pins[static_cast<size_t>(outPins[ch])].name +
                      " is not a finite number from " +
                      Format("%.3f", static_cast<double>(position + static_cast<int64_t>(i)) /
                                         plan.sampleRate) +
                      " s on (lower \"feed\", \"peak.q\" or \"peak.amt\"); nothing written"};
      }
      const double magnitude = std::fabs(static_cast<double>(v));
      result.peak[ch] = std::max(result.peak[ch], magnitude);
      if (magnitude > 1.0 && plan.file.format != SampleFormat::kFloat) ++result.clipped;
      interleaved[i * 2 + static_cast<size_t>(ch)] = v;
    }
  }
  if (capture != nullptr) capture->Add(out, count, position);
  if (!writer.Write(interleaved.data(), count, &error)) throw Refusal{error};
}

// The loop over the render's blocks: `block(position, count, out)` makes each block's two
// outputs, which go to the result, the picture and the file.
template <typename Block>
RunResult RunBlocks(Plan& plan, const RenderOptions& options, AudioFileWriter& writer,
                    PictureCapture* capture, const std::atomic<int>& interrupted, Block&& block) {
  const size_t size = static_cast<size_t>(options.block);
  RunResult result;
  std::vector<float> interleaved(size * 2);
  ProgressBar progress(plan.frames, !options.quiet);
  const auto started = std::chrono::steady_clock::now();
  for (int64_t position = 0; position < plan.frames;) {
    const size_t count =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), plan.frames - position));
    const float* out[2] = {nullptr, nullptr};
    block(position, count, out);
    TakeBlock(plan, out, count, position, interleaved, writer, capture, result);
    position += static_cast<int64_t>(count);
    progress.Update(position);
    if (interrupted != 0) throw Refusal{"interrupted; nothing written", 128 + interrupted.load()};
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.Finish();
  return result;
}

// The score on the instrument: its notes as events, what else excites the string into "in",
// the controls as the pins hold them at each block's end (held ones never move).
RunResult RunInstrument(Plan& plan, const RenderOptions& options, AudioFileWriter& writer,
                        PictureCapture* capture, const std::atomic<int>& interrupted) {
  std::unique_ptr<Instrument> instrument =
      Instrument::Create(plan.library->makeModule(), plan.sampleRate);
  if (instrument == nullptr) {
    throw Refusal{"the module library '" + plan.library->path() +
                  "' does not play as the instrument at this rate"};
  }
  instrument->SetLog(
      [](void*, const char* message) { std::fprintf(stderr, "warning: %s", message); }, nullptr);
  const size_t size = static_cast<size_t>(options.block);
  const std::vector<Placed> placed = PlaceExcitations(plan, options.seed);
  const auto events = NoteEvents(plan);
  std::vector<float> in(size, 0.0f), left(size), right(size);
  std::vector<double> excitation(size);
  size_t next = 0;
  return RunBlocks(plan, options, writer, capture, interrupted,
                   [&](int64_t position, size_t count, const float* out[2]) {
                     std::fill_n(in.begin(), count, 0.0f);
                     if (plan.inPin >= 0) plan.sources[plan.inPin].Fill(position, count, in.data());
                     if (!placed.empty()) {
                       AddExcitations(placed, position, count, excitation, in.data());
                     }
                     const int64_t end = position + static_cast<int64_t>(count);
                     instrument->SetControls(ControlsAt(plan, end - 1));
                     instrument->Begin(in.data(), left.data(), right.data(),
                                       static_cast<uint32_t>(count));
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

}  // namespace

RunResult RunRender(Plan& plan, const RenderOptions& options, AudioFileWriter& writer,
                    PictureCapture* capture, const std::atomic<int>& interrupted) {
  if (plan.instrument) return RunInstrument(plan, options, writer, capture, interrupted);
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
  return RunBlocks(plan, options, writer, capture, interrupted,
                   [&](int64_t position, size_t count, const float* out[2]) {
                     for (int pin : plan.inputPins) {
                       plan.sources[pin].Fill(position, count,
                                              buffers[static_cast<size_t>(pin)].data());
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
