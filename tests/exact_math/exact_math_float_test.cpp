// HalfPeriodToFloat and CosToFloat against the formulas they stand for, on the exact functions:
// bit for bit, on every build. Random arguments around the call sites and far beyond, special
// values, and arguments where the short paths must decline (then the exact formula decides).
// Every float input of the call sites is checked by scripts/exact_math/float_exhaustive.sh.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "module/exact_math.h"

namespace vorbel {
namespace {

namespace detail = exact_math_detail;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();
constexpr double kPiFloat = static_cast<double>(3.14159274f);

float HalfPeriodFormula(float sampleRate, double x) {
  return static_cast<float>((static_cast<double>(sampleRate) / (440.0 * ExactExp2(x))) * 0.5);
}

float CosFormula(double x) { return static_cast<float>(ExactCos(x)); }

// The same bits; any NaN matches any NaN.
bool Same(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b);
}

// Counts the mismatches (reporting the first few) and how often the short path decided.
struct Tally {
  uint64_t calls = 0, decided = 0, mismatches = 0;

  void Check(float got, float want, bool shortDecided, float shortResult, const char* what,
             double rate, double x) {
    ++calls;
    if (shortDecided) ++decided;
    if (Same(got, want) && (!shortDecided || Same(shortResult, want))) return;
    if (++mismatches <= 10) {
      ADD_FAILURE() << what << std::hexfloat << " rate " << rate << " x " << x << ": got " << got
                    << " (short path " << (shortDecided ? "" : "declined, ") << shortResult
                    << "), want " << want;
    }
  }
};

void CheckHalfPeriod(Tally& tally, float rate, double x) {
  float fast = 0.0f;
  const bool decided = detail::HalfPeriodFast(rate, x, &fast);
  tally.Check(HalfPeriodToFloat(rate, x), HalfPeriodFormula(rate, x), decided, fast, "half period",
              rate, x);
}

void CheckCos(Tally& tally, double x) {
  float fast = 0.0f;
  const bool decided = detail::CosFloatFast(x, &fast);
  tally.Check(CosToFloat(x), CosFormula(x), decided, fast, "cos", 0.0, x);
}

float RandomFloatBits(std::mt19937_64& random) {
  return std::bit_cast<float>(static_cast<uint32_t>(random()));
}

// |x| log-uniform between 2^low and 2^high, either sign.
double LogUniform(std::mt19937_64& random, double low, double high) {
  std::uniform_real_distribution<double> exponent(low, high);
  const double magnitude = ExactExp2(exponent(random));
  return (random() & 1) != 0 ? -magnitude : magnitude;
}

// The usual rates, odd ones, the short path's range edges, and rates it leaves to the formula
// (1e-40f is subnormal).
const float kRates[] = {44100.0f,
                        48000.0f,
                        96000.0f,
                        22050.0f,
                        8000.0f,
                        192000.0f,
                        44099.5f,
                        1.0f,
                        0.5f,
                        0x1p-64f,
                        0x1p64f,
                        0x1.000002p64f,
                        0x1.fffffep-65f,
                        1e30f,
                        0.0f,
                        -0.0f,
                        -48000.0f,
                        1e-40f,
                        kInfF,
                        -kInfF,
                        kNaNF,
                        std::numeric_limits<float>::max()};

TEST(HalfPeriodToFloat, MatchesTheFormulaOnRandomArguments) {
  std::mt19937_64 random(12);
  std::uniform_real_distribution<float> pitch(-1.0f, 2.0f);
  std::uniform_real_distribution<double> nearEdge(-260.0, 260.0);
  Tally tally;
  for (const float rate : kRates) {
    for (int i = 0; i < 40000; ++i) {
      // 10 v - 5 for pitches in the usual range and for any float; doubles to beyond the short
      // path's range and of every magnitude.
      CheckHalfPeriod(tally, rate, 10.0 * static_cast<double>(pitch(random)) - 5.0);
      CheckHalfPeriod(tally, rate, 10.0 * static_cast<double>(RandomFloatBits(random)) - 5.0);
      CheckHalfPeriod(tally, rate, nearEdge(random));
      CheckHalfPeriod(tally, rate, LogUniform(random, -60.0, 11.0));
    }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.calls;
  // Most arguments lie in the short path's range, and it decides nearly all of those.
  EXPECT_GT(tally.decided, tally.calls / 3);
}

TEST(CosToFloat, MatchesTheFormulaOnRandomArguments) {
  std::mt19937_64 random(13);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> nearLimit(32760.0, 32776.0);
  std::uniform_real_distribution<double> nearZeroOfCos(-0x1p-20, 0x1p-20);
  std::uniform_int_distribution<int> quarterTurns(1, 20000);
  Tally tally;
  for (int i = 0; i < 300000; ++i) {
    // pi_f f for f in [-1, 1] and for any float; the ends of the short path's range; doubles of
    // every magnitude; and near zeros of cos, where the float's ulp shrinks.
    CheckCos(tally, kPiFloat * static_cast<double>(unit(random)));
    CheckCos(tally, kPiFloat * static_cast<double>(RandomFloatBits(random)));
    CheckCos(tally, nearLimit(random));
    CheckCos(tally, LogUniform(random, -30.0, 20.0));
    CheckCos(tally, quarterTurns(random) * 1.5707963267948966 + nearZeroOfCos(random));
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.calls;
  EXPECT_GT(tally.decided, tally.calls / 2);
}

// Runs of 33 consecutive doubles x around one whose result would be the midpoint between two
// floats (found with the C library's log2 and acos, to within an ulp or so): their results
// straddle the midpoint within some 2^-46 of it, where a short path with too small an error
// bound would round to the wrong side. Nearly all must go to the exact formula.
template <typename Check>
void CheckAround(double x, Check check) {
  for (int step = 0; step < 16; ++step) x = std::nextafter(x, -kInf);
  for (int step = 0; step < 33; ++step, x = std::nextafter(x, kInf)) check(x);
}

double Midpoint(float value) {
  return 0.5 * (static_cast<double>(value) + static_cast<double>(std::nextafter(value, kInfF)));
}

TEST(HalfPeriodToFloat, MatchesTheFormulaNearFloatRoundingBoundaries) {
  std::mt19937_64 random(14);
  std::uniform_real_distribution<double> pitch(-1.0, 2.0);
  Tally tally;
  for (const float rate : {48000.0f, 44099.5f, 8000.0f}) {
    for (int i = 0; i < 2000; ++i) {
      const double midpoint = Midpoint(HalfPeriodFormula(rate, 10.0 * pitch(random) - 5.0));
      CheckAround(std::log2(static_cast<double>(rate) / (880.0 * midpoint)),
                  [&](double x) { CheckHalfPeriod(tally, rate, x); });
    }
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.calls;
  EXPECT_LT(tally.decided, tally.calls / 10);
}

TEST(CosToFloat, MatchesTheFormulaNearFloatRoundingBoundaries) {
  std::mt19937_64 random(15);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Tally tally;
  for (int i = 0; i < 6000; ++i) {
    const double midpoint = Midpoint(CosFormula(kPiFloat * unit(random)));
    CheckAround(std::acos(midpoint), [&](double x) { CheckCos(tally, x); });
  }
  EXPECT_EQ(tally.mismatches, 0u) << "of " << tally.calls;
  EXPECT_LT(tally.decided, tally.calls);
}

TEST(HalfPeriodToFloat, SpecialValues) {
  const double arguments[] = {kNaN,
                              kInf,
                              -kInf,
                              0.0,
                              -0.0,
                              -5.0,
                              256.0,
                              -256.0,
                              0x1.0000000000001p8,
                              -0x1.0000000000001p8,
                              1023.0,
                              1024.0,
                              -1074.0,
                              -1100.0,
                              1e300,
                              -1e300,
                              0x1p-1074};
  Tally tally;
  for (const float rate : kRates) {
    for (const double x : arguments) CheckHalfPeriod(tally, rate, x);
  }
  EXPECT_EQ(tally.mismatches, 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(HalfPeriodToFloat(48000.0f, 0.0)),
            std::bit_cast<uint32_t>(static_cast<float>(48000.0 / 880.0)));
  EXPECT_EQ(std::bit_cast<uint32_t>(HalfPeriodToFloat(0.0f, 0.0)), 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(HalfPeriodToFloat(-0.0f, 0.0)), 0x80000000u);
}

TEST(CosToFloat, SpecialValues) {
  const double arguments[] = {kNaN,
                              kInf,
                              -kInf,
                              0.0,
                              -0.0,
                              0x1p-1074,
                              0x1.fffffffffffffp-28,  // below the short path's range: 1
                              0x1p-27,
                              0x1.fffffffffffffp+14,  // either side of its upper end
                              32768.0,
                              1.5707963267948966,  // pi/2 rounded: cos is 6e-17
                              kPiFloat * 0.5,
                              kPiFloat,
                              -kPiFloat,
                              kPiFloat * 1e30,
                              0x1.fffffffffffffp+1023};
  Tally tally;
  for (const double x : arguments) {
    CheckCos(tally, x);
    CheckCos(tally, -x);
  }
  EXPECT_EQ(tally.mismatches, 0u);
}

// Arguments whose values lie too close to a float rounding boundary for the short paths: they
// must decline, and the formula on the exact function decides. Found by scanning float inputs
// of the call sites and doubles near zeros of cos.
struct Declined {
  float rate;
  double x;
};

const Declined kHalfPeriodDeclined[] = {
    {48000.0f, -0x1.3ffffff13a12ap+2},  // v = 0x1.7a3156p-30
    {48000.0f, -0x1.3ffffff13a0eep+2},  // v = 0x1.7a31b6p-30
    {48000.0f, -0x1.3ffff1fa1be4p+2},   // v = 0x1.66fd36p-22
    {48000.0f, -0x1.3fc26812ap+2},      // v = 0x1.8a32bcp-12
    {48000.0f, -0x1.eb5ce94p+1},        // v = 0x1.dba37cp-4
    {48000.0f, 0x1.1972p-5},            // v = 0x1.01c25p-1
    {48000.0f, -0x1.4000005d90454p+2},  // v = -0x1.2b6744p-27
    {48000.0f, -0x1.4001223e79cp+2},    // v = -0x1.d063f6p-18
    {48000.0f, -0x1.41d135f7p+2},       // v = -0x1.742b2cp-9
    {48000.0f, -0x1.87db8d9p+2},        // v = -0x1.cbe38ap-4
    {44099.5f, -0x1.3fffffb3e3843p+2},  // v = 0x1.e71cb2p-28
    {44099.5f, -0x1.3ffeb14862p+2},     // v = 0x1.0bc618p-17
    {44099.5f, -0x1.37c4cfecp+2},       // v = 0x1.a57004p-7
    {44099.5f, -0x1.40000029cec29p+2},  // v = -0x1.0b91aap-28
    {44099.5f, -0x1.40011a0e81p+2},     // v = -0x1.c34a68p-18
    {44099.5f, -0x1.5696d28p+2},        // v = -0x1.21242p-5
};

const double kCosDeclined[] = {
    0x1.907ee11714e2p+0,   // pi_f f, f = 0x1.fded46p-2
    0x1.921fb46de04ap+0,   // pi_f f, f = 0x1.fffffep-2
    0x1.921fb6p+0,         // pi_f f, f = 0x1p-1
    0x1.2772c724781p+2,    // pi_f f, f = 0x1.782d3p+0
    0x1.595894738c04p+6,   // pi_f f, f = 0x1.b7b54cp+4
    0x1.3704e3714ef2p+7,   // pi_f f, f = 0x1.8c0076p+5
    0x1.921fb54442d18p+0,  // k pi/2 rounded, k = 1, 3, 21, 10001: cos below 1e-12
    0x1.2d97c7f3321d2p+2, 0x1.07e4cef4cbd98p+5, 0x1.eaec45c37db2dp+13,
};

TEST(HalfPeriodToFloat, ArgumentsTheShortPathDeclines) {
  Tally tally;
  for (const Declined& c : kHalfPeriodDeclined) {
    float fast;
    EXPECT_FALSE(detail::HalfPeriodFast(c.rate, c.x, &fast)) << std::hexfloat << c.x;
    CheckHalfPeriod(tally, c.rate, c.x);
  }
  EXPECT_EQ(tally.mismatches, 0u);
}

TEST(CosToFloat, ArgumentsTheShortPathDeclines) {
  Tally tally;
  for (const double x : kCosDeclined) {
    float fast;
    EXPECT_FALSE(detail::CosFloatFast(x, &fast)) << std::hexfloat << x;
    EXPECT_FALSE(detail::CosFloatFast(-x, &fast)) << std::hexfloat << -x;
    CheckCos(tally, x);
    CheckCos(tally, -x);
  }
  EXPECT_EQ(tally.mismatches, 0u);
}

}  // namespace
}  // namespace vorbel
