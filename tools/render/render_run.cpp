#include "tools/render/render_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "host/streams.h"
#include "tools/render/progress.h"

namespace vorbel {

namespace {

constexpr double kPluckSeconds = 0.004;  // the noise burst of a pluck

// An excitation's samples, placed at the sample where they start.
struct Placed {
  int64_t start;
  std::vector<float> samples;
};

std::vector<Placed> PlaceExcitations(const Plan& plan, uint32_t seed) {
  const size_t pluckLength =
      static_cast<size_t>(std::max(1.0, std::round(kPluckSeconds * plan.sampleRate)));
  std::vector<Placed> placed;
  for (size_t i = 0; i < plan.excitations.size(); ++i) {
    const Excitation& e = plan.excitations[i];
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

}  // namespace

RunResult RunRender(Plan& plan, const RenderOptions& options, AudioFileWriter& writer,
                    PictureCapture* capture, const std::atomic<int>& interrupted) {
  HostInstance& instance = *plan.instance;
  instance.SetSampleRate(static_cast<float>(options.rate));
  instance.SetBlockSize(options.block);
  instance.Open();

  const size_t block = static_cast<size_t>(options.block);
  const std::vector<PinInfo>& pins = instance.Pins();
  StreamSet buffers;
  buffers.streams.resize(pins.size());
  for (int pin : plan.inputPins) buffers[static_cast<size_t>(pin)].assign(block, 0.0f);
  buffers[static_cast<size_t>(plan.out1)].assign(block, 0.0f);
  buffers[static_cast<size_t>(plan.out2)].assign(block, 0.0f);
  buffers.Attach(instance);

  const std::vector<Placed> placed = PlaceExcitations(plan, options.seed);
  const int outPins[2] = {plan.out1, plan.out2};
  const double rate = plan.sampleRate;
  RunResult result;
  std::vector<float> interleaved(block * 2);
  std::vector<double> excitation(block);
  ProgressBar progress(plan.frames, true);
  std::string error;
  const auto started = std::chrono::steady_clock::now();

  for (int64_t position = 0; position < plan.frames;) {
    const size_t count =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block), plan.frames - position));
    for (int pin : plan.inputPins) {
      plan.sources[pin].Fill(position, count, buffers[static_cast<size_t>(pin)].data());
    }
    if (plan.inPin >= 0 && !placed.empty()) {
      AddExcitations(placed, position, count, excitation,
                     buffers[static_cast<size_t>(plan.inPin)].data());
    }

    instance.Process(0, static_cast<int32_t>(count));

    const float* out[2] = {buffers[static_cast<size_t>(plan.out1)].data(),
                           buffers[static_cast<size_t>(plan.out2)].data()};
    for (size_t i = 0; i < count; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const float v = out[ch][i];
        if (!std::isfinite(v)) {
          throw Refusal{
              "the string became unstable: " + pins[static_cast<size_t>(outPins[ch])].name +
              " is not a finite number from " +
              Format("%.3f", static_cast<double>(position + static_cast<int64_t>(i)) / rate) +
              " s on (lower \"feed\", \"peak.q\" or \"peak.amt\"); nothing written"};
        }
        const double magnitude = std::fabs(static_cast<double>(v));
        result.peak[ch] = std::max(result.peak[ch], magnitude);
        if (magnitude > 1.0 && plan.format != SampleFormat::kFloat) ++result.clipped;
        interleaved[i * 2 + static_cast<size_t>(ch)] = v;
      }
    }
    if (capture != nullptr) capture->Add(out, count, position);
    if (!writer.Write(interleaved.data(), count, &error)) throw Refusal{error};
    position += static_cast<int64_t>(count);
    progress.Update(position);
    if (interrupted != 0) throw Refusal{"interrupted; nothing written", 128 + interrupted.load()};
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.Finish();
  return result;
}

}  // namespace vorbel
