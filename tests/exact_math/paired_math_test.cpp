// The paired short paths against the scalar functions, lane by lane and bit for bit, on every
// build: a lane they decide must hold the scalar function's float, and the scalar function
// decides the others. Sweeps across every binade of the call sites' float inputs, runs of
// arguments around float rounding boundaries (where an error bound too small for the
// evaluation rounds the wrong way), and each argument in either lane.
#include "module/paired_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "module/exact_math.h"

namespace vorbel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPiFloat = static_cast<double>(3.14159274f);

bool Same(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b);
}

// Float inputs: every stride-th bit pattern (a prime stride, so every binade and sign is met
// at varied mantissas), and the values that matter at the edges.
std::vector<float> Inputs(uint64_t stride) {
  std::vector<float> v;
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += stride) {
    v.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  }
  for (float f : {0.0f, -0.0f, 1e-45f, -1e-45f, 1e-40f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, 0.25f,
                  0.75f, 1e30f, -1e30f, kInf, -kInf, kNaN}) {
    v.push_back(f);
  }
  return v;
}

// 33 consecutive doubles around x.
void AddRun(std::vector<double>& arguments, double x) {
  for (int step = 0; step < 16; ++step) x = std::nextafter(x, -HUGE_VAL);
  for (int step = 0; step < 33; ++step, x = std::nextafter(x, HUGE_VAL)) arguments.push_back(x);
}

double Midpoint(float value) {
  return 0.5 * (static_cast<double>(value) + static_cast<double>(std::nextafter(value, kInf)));
}

struct Count {
  uint64_t lanes = 0, decided = 0;
};

// Both orders of each neighbouring pair of arguments; `paired` returns the decided lanes.
template <class Paired, class Scalar>
Count CheckPairs(const std::vector<double>& arguments, Paired paired, Scalar scalar,
                 const char* what) {
  Count count;
  int failures = 0;
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::pair<double, double> orders[] = {{arguments[i], arguments[i + 1]},
                                                {arguments[i + 1], arguments[i]}};
    for (const auto& [a, b] : orders) {
      float out[2];
      const int decided = paired(a, b, &out[0], &out[1]);
      const double in[2] = {a, b};
      for (int lane = 0; lane < 2; ++lane) {
        ++count.lanes;
        if (((decided >> lane) & 1) == 0) continue;
        ++count.decided;
        const float want = scalar(in[lane]);
        if (!Same(out[lane], want) && ++failures <= 10) {
          ADD_FAILURE() << what << " of " << std::hexfloat << in[lane] << " in lane " << lane
                        << ": " << out[lane] << ", want " << want;
        }
      }
    }
  }
  return count;
}

Count CheckCosines(const std::vector<double>& arguments) {
  const CosPairs pairs;
  return CheckPairs(
      arguments, [&](double a, double b, float* x, float* y) { return pairs.Short(a, b, x, y); },
      [](double x) { return CosToFloat(x); }, "cos");
}

Count CheckHalfPeriods(float rate, const std::vector<double>& arguments) {
  return CheckPairs(
      arguments,
      [pairs = HalfPeriodPairs(rate)](double a, double b, float* x, float* y) {
        return pairs.Short(a, b, x, y);
      },
      [rate](double x) { return HalfPeriodToFloat(rate, x); }, "half period");
}

TEST(PairedMath, CosinesMatchTheScalarFunction) {
  std::vector<double> arguments;
  for (float f : Inputs(2039)) arguments.push_back(kPiFloat * f);
  // Around arguments whose cosine is the midpoint between two floats.
  std::mt19937_64 random(21);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 3000; ++i) {
    AddRun(arguments, std::acos(Midpoint(CosToFloat(kPiFloat * unit(random)))));
  }
  EXPECT_GT(CheckCosines(arguments).decided, 0u);
}

TEST(PairedMath, HalfPeriodsMatchTheScalarFunctionAtEveryRate) {
  std::vector<double> arguments;
  for (float v : Inputs(16381)) arguments.push_back(10.0 * v - 5.0);
  // Rates the short path takes and rates it leaves to the scalar function.
  for (float rate : {8000.0f, 22050.0f, 44100.0f, 44099.5f, 48000.0f, 96000.0f, 192000.0f, 1e-30f,
                     0.0f, -48000.0f, 1e30f, kInf, kNaN}) {
    SCOPED_TRACE(rate);
    std::vector<double> around = arguments;
    // Around arguments whose half period is the midpoint between two floats.
    std::mt19937_64 random(22);
    std::uniform_real_distribution<double> pitch(-1.0, 2.0);
    for (int i = 0; std::isfinite(rate) && rate > 0.0f && i < 1000; ++i) {
      const double midpoint = Midpoint(HalfPeriodToFloat(rate, 10.0 * pitch(random) - 5.0));
      AddRun(around, std::log2(static_cast<double>(rate) / (880.0 * midpoint)));
    }
    CheckHalfPeriods(rate, around);
  }
}

// Across the range that sounds the short paths decide nearly every lane; the few they leave
// lie near a float rounding boundary or a zero of the cosine.
TEST(PairedMath, ShortPathsDecideNearlyEveryMusicalArgument) {
  std::vector<double> cosines, pitches;
  for (int i = 0; i <= 100000; ++i) {
    const float f = -1.0f + 3.0f * static_cast<float>(i) / 1e5f;
    cosines.push_back(kPiFloat * f);
    pitches.push_back(10.0 * f - 5.0);
  }
  const Count c = CheckCosines(cosines);
  const Count h = CheckHalfPeriods(48000.0f, pitches);
  EXPECT_GT(c.decided, c.lanes * 99 / 100);
  EXPECT_GT(h.decided, h.lanes * 99 / 100);
}

}  // namespace
}  // namespace vorbel
