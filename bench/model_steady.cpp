// The steady case of vorbel-bench (vorbel_steady/256: a ringing string, steady controls, a
// little noise on "in", blocks of 256 samples at 48 kHz) through the model's process entry,
// for builds that have neither Google Benchmark nor the host library: wasm32 under node.
// Prints the wall time per sample of several runs, fastest and median.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "tests/model_fixture.h"

namespace {

using vorbel::testing::PinValues;
using vorbel::testing::StringHarness;
namespace pin = vorbel::testing;

constexpr float kSampleRate = 48000.0f;
constexpr int kBlock = 256;
constexpr int kBlocksPerRun = 4000;  // about 21 s of audio
constexpr int kRuns = 7;

}  // namespace

int main() {
  StringHarness h(kSampleRate, kBlock);
  PinValues p;
  p.v[pin::kPStr] = 0.5f;
  p.v[pin::kPPos] = 0.6f;
  p.v[pin::kFPos] = -0.3f;
  p.v[pin::kIPos] = 0.17f;
  p.v[pin::kOPos] = 0.3f;
  p.v[pin::kFeed] = 0.99f;
  p.v[pin::kFLpf] = 0.5f;
  p.v[pin::kPeakF] = 0.7f;
  p.v[pin::kPeakQ] = 0.5f;
  p.v[pin::kPeakAmt] = 0.2f;
  p.v[pin::kOPos2] = 0.2f;
  h.Hold(p);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  for (float& x : h.stream(pin::kIn)) x = noise(rng);

  // Two seconds to settle, as the benchmark does.
  for (int b = 0; b < static_cast<int>(2.0f * kSampleRate) / kBlock + 1; ++b) h.ProcessAll();
  std::vector<double> perSample;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocksPerRun; ++b) h.ProcessAll();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    perSample.push_back(took.count() / (static_cast<double>(kBlocksPerRun) * kBlock));
  }
  const float last = h.stream(pin::kOut2)[kBlock - 1];
  std::sort(perSample.begin(), perSample.end());
  std::printf("model_steady/256: %.1f ns per sample fastest, %.1f median of %d runs (out %g)\n",
              perSample.front(), perSample[perSample.size() / 2], kRuns, static_cast<double>(last));
  return 0;
}
