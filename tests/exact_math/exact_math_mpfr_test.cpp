// ExactExp2 and ExactCos against MPFR's correctly rounded results (native builds that find
// MPFR): some millions of arguments from the domains of the two call sites (10 v - 5 for a
// float v, pi_f f for a float f), their edges, and doubles from the whole range. Tolerance:
// none, every result must have MPFR's bits. The 256-bit paths are also checked on their own,
// since the fast paths leave them only a few arguments in a million.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include "module/exact_math.h"
#include "tests/exact_math/mpfr_reference.h"

namespace vorbel {
namespace {

constexpr double kPiFloat = static_cast<double>(3.14159274f);

double DoubleOf(uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// The float `steps` patterns above x (below, for negative steps), for windows of consecutive
// floats around an edge.
float FloatNear(float x, int64_t steps) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return FloatOf(static_cast<uint32_t>(static_cast<int64_t>(u) + steps));
}

enum class Function { kExp2, kCos, kExp2Wide, kCosWide };

double Ours(Function f, double x) {
  switch (f) {
    case Function::kExp2:
      return ExactExp2(x);
    case Function::kCos:
      return ExactCos(x);
    case Function::kExp2Wide:
      return exact_math_detail::Exp2Wide(x);
    case Function::kCosWide:
      return exact_math_detail::CosWide(x);
  }
  return 0.0;
}

// MPFR at 53 bits in binary64's exponent range, subnormals rounded once.
double Reference(Function f, double x) {
  MpfrReference reference;
  return f == Function::kExp2 || f == Function::kExp2Wide ? reference.Exp2(x) : reference.Cos(x);
}

struct Domain {
  const char* name;
  Function function;
  int count;
  // The argument for index i, with a generator seeded per domain.
  std::function<double(int i, std::mt19937_64& random)> argument;
};

void PrintTo(const Domain& d, std::ostream* os) { *os << d.name; }

float UniformFloat(std::mt19937_64& random, float low, float high) {
  return std::uniform_real_distribution<float>(low, high)(random);
}

// A float with random bits, NaNs excepted.
float AnyFloat(std::mt19937_64& random) {
  for (;;) {
    const float f = FloatOf(static_cast<uint32_t>(random()));
    if (f == f) return f;
  }
}

double Pitch(float v) { return 10.0 * static_cast<double>(v) - 5.0; }
double Angle(float f) { return kPiFloat * static_cast<double>(f); }

const Domain kDomains[] = {
    // 10 v - 5 over the pitch range and a little beyond.
    {"Exp2PitchRange", Function::kExp2, 1000000,
     [](int, std::mt19937_64& r) { return Pitch(UniformFloat(r, -0.2f, 1.2f)); }},
    // Every binade of v: results from +0 through the subnormals to +inf.
    {"Exp2AnyFloat", Function::kExp2, 1000000,
     [](int, std::mt19937_64& r) { return Pitch(AnyFloat(r)); }},
    // Consecutive floats v around the edges: the least normal result (10 v - 5 = -1022), the
    // least subnormal (-1074) and the step to 0 (-1075), overflow (1024), and 2^0.
    {"Exp2EdgeNormal", Function::kExp2, 200000,
     [](int i, std::mt19937_64&) { return Pitch(FloatNear(-101.7f, i - 100000)); }},
    {"Exp2EdgeSubnormal", Function::kExp2, 200000,
     [](int i, std::mt19937_64&) { return Pitch(FloatNear(-106.9f, i - 100000)); }},
    {"Exp2EdgeZero", Function::kExp2, 200000,
     [](int i, std::mt19937_64&) { return Pitch(FloatNear(-107.0f, i - 100000)); }},
    {"Exp2EdgeOverflow", Function::kExp2, 200000,
     [](int i, std::mt19937_64&) { return Pitch(FloatNear(102.9f, i - 100000)); }},
    {"Exp2EdgeOne", Function::kExp2, 200000,
     [](int i, std::mt19937_64&) { return Pitch(FloatNear(0.5f, i - 100000)); }},
    // Doubles that no float gives: the whole range, and random bit patterns.
    {"Exp2AnyDoubleInRange", Function::kExp2, 500000,
     [](int, std::mt19937_64& r) {
       return std::uniform_real_distribution<double>(-1080, 1030)(r);
     }},
    {"Exp2AnyDouble", Function::kExp2, 500000,
     [](int, std::mt19937_64& r) { return DoubleOf(r()); }},
    // pi_f f for f in [-1, 1], and for floats of every binade out to the largest.
    {"CosPeakRange", Function::kCos, 1000000,
     [](int, std::mt19937_64& r) { return Angle(UniformFloat(r, -1.0f, 1.0f)); }},
    {"CosAnyFloat", Function::kCos, 1000000,
     [](int, std::mt19937_64& r) { return Angle(AnyFloat(r)); }},
    // Consecutive floats around the zeros of cos near f = 1/2 and 3/2, and around f = 1.
    {"CosNearHalf", Function::kCos, 200000,
     [](int i, std::mt19937_64&) { return Angle(FloatNear(0.5f, i - 100000)); }},
    {"CosNearOne", Function::kCos, 200000,
     [](int i, std::mt19937_64&) { return Angle(FloatNear(1.0f, i - 100000)); }},
    {"CosNearThreeHalves", Function::kCos, 200000,
     [](int i, std::mt19937_64&) { return Angle(FloatNear(1.5f, i - 100000)); }},
    // Doubles: moderate arguments, and random bit patterns up to the largest finite.
    {"CosAnyDoubleModerate", Function::kCos, 500000,
     [](int, std::mt19937_64& r) { return std::uniform_real_distribution<double>(-100, 100)(r); }},
    {"CosAnyDouble", Function::kCos, 500000, [](int, std::mt19937_64& r) { return DoubleOf(r()); }},
    // The 256-bit paths alone, over the ranges they serve.
    {"Exp2WidePath", Function::kExp2Wide, 20000,
     [](int, std::mt19937_64& r) {
       return std::uniform_real_distribution<double>(-1075, 1024)(r);
     }},
    {"CosWidePathModerate", Function::kCosWide, 20000,
     [](int, std::mt19937_64& r) {
       return std::uniform_real_distribution<double>(0x1p-27, 10)(r);
     }},
    {"CosWidePathAnyDouble", Function::kCosWide, 20000,
     [](int, std::mt19937_64& r) {
       for (;;) {
         const double x = std::fabs(DoubleOf(r()));
         if (x >= 0x1p-27 && x < std::numeric_limits<double>::infinity()) return x;
       }
     }},
};

class ExactMathAgainstMpfr : public ::testing::TestWithParam<Domain> {};

TEST_P(ExactMathAgainstMpfr, EveryResultHasMpfrsBits) {
  const Domain& d = GetParam();
  std::mt19937_64 random(std::hash<std::string>{}(d.name));
  int mismatches = 0;
  for (int i = 0; i < d.count; ++i) {
    const double x = d.argument(i, random);
    const double ours = Ours(d.function, x);
    const double want = Reference(d.function, x);
    const bool same = Bits(ours) == Bits(want) || (ours != ours && want != want);
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << d.name << ": x = " << x << " gives " << ours << ", MPFR "
                    << want;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << d.count << " arguments";
  RecordProperty("arguments", d.count);
}

INSTANTIATE_TEST_SUITE_P(Domains, ExactMathAgainstMpfr, ::testing::ValuesIn(kDomains),
                         [](const ::testing::TestParamInfo<Domain>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vorbel
