// The module's own 2^x and cos(x), correctly rounded to double (round to nearest, ties to
// even) for every double x: the one result every correct implementation agrees on. They use
// the basic IEEE operations (+, -, *, /, conversions) and integer operations only, so every
// compiler and target that keeps to IEEE double arithmetic without contraction computes the
// same bits, whatever math library it has. They allocate nothing and call nothing.
//
// Each function first runs a fast path accurate to about 2^-70 of the result, then checks
// whether its error bound could straddle a rounding boundary; the rare arguments where it
// could go to a path in 256-bit fixed point, which decides every double argument whose exact
// result lies more than 2^-239 (relative to its last bit) from a rounding boundary. No double
// argument is known to come closer; the hard-case search found none within 2^-70.
//
// Callers must run in round-to-nearest without flush-to-zero or denormals-are-zero: the error
// bounds and the rounding tests assume IEEE arithmetic in that mode. The module's process
// entry and the tuning hold HostFpGuard (module/fp_env.h) for that; under a host's other
// rounding mode results move by an ulp (tests/fp_env_test.cpp). Flush-to-zero met none of the
// arguments tried (subnormal results come from the fixed-point path), but no bound is proven
// under it.
//
// The module keeps only the float rounding of two formulas built on them, HalfPeriodToFloat
// and CosToFloat below. Those return the same bits as the formulas on the exact functions,
// for every argument, and mostly decide them from a much shorter evaluation.
#pragma once

#include <bit>
#include <cstdint>

#include "module/exact_math_tables.h"

namespace vorbel {

// 2^x. Overflows to +inf from x >= 1024 (and where the rounded result reaches 2^1024);
// subnormal results are rounded once at their own precision; exp2(-inf) = +0; NaN stays NaN.
inline double ExactExp2(double x);

// cos(x) for every finite x, huge arguments included (reduced with 2/pi to some 1200 bits);
// cos(+-inf) and cos(NaN) are NaN.
inline double ExactCos(double x);

// static_cast<float>((double(sampleRate) / (440.0 * ExactExp2(x))) * 0.5): half the period
// in samples of the frequency 440 2^x Hz, for every sampleRate and x.
inline float HalfPeriodToFloat(float sampleRate, double x);

// static_cast<float>(ExactCos(x)), for every x.
inline float CosToFloat(double x);

namespace exact_math_detail {

// Results leave the compiled functions as their bits: 32-bit x86 returns a double on the x87
// stack, where a host's x87 precision could reach it (qemu rounds it there).
uint64_t Exp2Bits(double x);
uint64_t CosBits(double x);

// The two stages on their own, for the tests and the hard-case search. The fast paths
// return false where they cannot decide the rounding (and for arguments outside their
// range: exp2 below -1021 or from 1024, cos of non-finite arguments or below 2^-27).
bool Exp2Fast(double x, double* result);
bool CosFast(double x, double* result);
// The 256-bit paths: exp2 for -1075 < x < 1024, cos for finite |x| >= 2^-27.
uint64_t Exp2WideBits(double x);
uint64_t CosWideBits(double x);
inline double Exp2Wide(double x) { return std::bit_cast<double>(Exp2WideBits(x)); }
inline double CosWide(double x) { return std::bit_cast<double>(CosWideBits(x)); }

// The two float formulas on the exact functions, as the bits of their results.
uint32_t HalfPeriodBits(float sampleRate, double x);
uint32_t CosFloatBits(double x);

// The short evaluations of the float formulas. Each computes an approximation c of the exact
// value with an error bound E that covers every rounding on the way to c and to the formula's
// double result, and every rounding of c - E and c + E. Rounding to double and then to float
// is monotone, so when c - E and c + E round to the same float (the same bits), the formula
// does too. They return false where they differ and outside their ranges; the exact formula
// then decides.

// 1/880 rounded to double.
inline constexpr double kInverse880 = 1.0 / 880.0;
// The half period's short path: rates in [kPeriodShortLowestRate, kPeriodShortHighestRate] and
// |x| <= kPeriodShortMaxMagnitude (see HalfPeriodFast).
inline constexpr double kPeriodShortLowestRate = 0x1p-64;
inline constexpr double kPeriodShortHighestRate = 0x1p64;
inline constexpr double kPeriodShortMaxMagnitude = 256.0;

// c = (sampleRate/880) 2^-x with -x = k + j/1024 + r, |r| <= 2^-11, both steps exact:
// c = sampleRate (1/880) T_j (1 + p) 2^k, where T_j is 2^(j/1024) rounded and 1 + p is 2^r to
// its Taylor term in r^3 (the rest below 2^-50.6). Relative errors: the constant 1/880, T_j,
// 1 + p and the three products rounded, 2^-53 each, with the truncation 2^-49.5 in all; the
// formula rounds 2^x, 440 2^x and the quotient, 2^-51.4 (the halving is exact). So c lies
// within 2^-49 of the formula's double in relative terms, and E = 2^-45 c covers that and the
// rounding of c +- E (2^-53) 16 times over. The ranges keep every step from subnormals and
// overflow: sampleRate in [2^-64, 2^64], |x| <= 256.
[[gnu::always_inline]] inline bool HalfPeriodFast(float sampleRate, double x, float* result) {
  namespace t = exact_tables;
  const double rate = static_cast<double>(sampleRate);
  if (!(rate >= kPeriodShortLowestRate && rate <= kPeriodShortHighestRate &&
        x >= -kPeriodShortMaxMagnitude && x <= kPeriodShortMaxMagnitude)) {
    return false;
  }
  const double minusX = -x;
  const double nd = (minusX * 1024.0 + 0x1.8p52) - 0x1.8p52;  // round(-1024 x), ties to even
  const double r = minusX - nd * (1.0 / 1024.0);
  const int32_t n = static_cast<int32_t>(nd);
  const int32_t k = n >> 10;  // floor(n / 1024); j = n - 1024 k
  const double powerOfTwo = std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52);
  const double p = r * (t::kLn2Hi + r * (t::kExp2Taylor2 + r * t::kExp2Taylor3));
  const double c = (((rate * kInverse880) * t::kExp2Table[n & 1023][0]) * (1.0 + p)) * powerOfTwo;
  const double e = c * 0x1p-45;
  const float low = static_cast<float>(c - e);
  const float high = static_cast<float>(c + e);
  if (std::bit_cast<uint32_t>(low) != std::bit_cast<uint32_t>(high)) return false;
  *result = low;
  return true;
}

// For 2^-27 <= |x| < 32768, as the first stage of the exact cos: |x| = k pi/512 + y with y
// within 2^-61 of its value (Cody and Waite's reduction, |y| <= pi/1024 and a little more),
// and cos(q pi/2 + i pi/512 + y) = +-(A cos y + B sin y) = +-(ah + (B sin y - A (1 - cos y)
// + al)), with A = ah + al, B = bh + bl from the table row of i and the quadrant q. Absolute
// errors: y's 2^-61 (|B| <= 1); bh y and the sum of the rest rounded, both below 2^-8: 2^-62
// each; bl sin y left out: 2^-62; 1 - cos y cut after y^4/24: 2^-59.6; the other roundings
// and sin y cut after y^5/120: below 2^-66. So ah + rest lies within 2^-58 of cos x itself;
// the formula's double is cos x rounded, and rounding is monotone, so bounds on cos x round
// to bounds on it. E = 2^-52 covers the 2^-58 and the rounding of rest +- E (2^-62) 32 times
// over; the final additions to ah need no margin, for the same reason. Near a zero of cos
// the float's ulp falls below E and the exact path decides.
inline constexpr double kCosFloatError = 0x1p-52;
// The cosine's short path: kCosShortLowest <= |x| < kCosShortBound (see CosFloatFast).
inline constexpr double kCosShortLowest = 0x1p-27;
inline constexpr double kCosShortBound = 32768.0;

// cos(q pi/2 + i pi/512 + y) = +-(A cos y + B sin y) for k = 256 q + i (mod 1024): A and B as
// double-doubles from the table row of i, turned for the quadrant q, and the quadrant's sign.
struct CosRow {
  double ah, al, bh, bl;
  bool negative;
};

[[gnu::always_inline]] inline CosRow CosRowOf(uint32_t k) {
  const double* row = exact_tables::kCosSinTable[k & 255];
  const uint32_t quadrant = (k >> 8) & 3;
  if ((quadrant & 1) == 0) return {row[0], row[1], -row[2], -row[3], quadrant == 2};
  return {row[2], row[3], row[0], row[1], quadrant == 1};
}

[[gnu::always_inline]] inline bool CosFloatFast(double x, float* result) {
  namespace t = exact_tables;
  const double ax = x < 0 ? -x : x;
  if (!(ax >= kCosShortLowest && ax < kCosShortBound)) return false;
  const double kd = (ax * t::k512OverPi + 0x1.8p52) - 0x1.8p52;
  const uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(kd));
  const double r1 = ax - kd * t::kPiOver512Part1;  // exact (Sterbenz)
  const double y = (r1 - kd * t::kPiOver512Part2) - kd * t::kPiOver512Part3;
  const CosRow row = CosRowOf(k);
  const double ah = row.ah, al = row.al, bh = row.bh;
  const double y2 = y * y;
  const double oneMinusCos = y2 * (0.5 - y2 * (1.0 / 24.0));
  const double sinMinusY = y * y2 * (-(1.0 / 6.0) + y2 * (1.0 / 120.0));
  const double rest = bh * y + ((al - ah * oneMinusCos) + bh * sinMinusY);
  const float low = static_cast<float>(ah + (rest - kCosFloatError));
  const float high = static_cast<float>(ah + (rest + kCosFloatError));
  if (std::bit_cast<uint32_t>(low) != std::bit_cast<uint32_t>(high)) return false;
  *result = row.negative ? -low : low;
  return true;
}

}  // namespace exact_math_detail

inline double ExactExp2(double x) { return std::bit_cast<double>(exact_math_detail::Exp2Bits(x)); }
inline double ExactCos(double x) { return std::bit_cast<double>(exact_math_detail::CosBits(x)); }

// The results leave the compiled parts as bits (see Exp2Bits); the short paths are inlined.
[[gnu::always_inline]] inline float HalfPeriodToFloat(float sampleRate, double x) {
  float result;
  if (exact_math_detail::HalfPeriodFast(sampleRate, x, &result)) return result;
  return std::bit_cast<float>(exact_math_detail::HalfPeriodBits(sampleRate, x));
}

[[gnu::always_inline]] inline float CosToFloat(double x) {
  float result;
  if (exact_math_detail::CosFloatFast(x, &result)) return result;
  return std::bit_cast<float>(exact_math_detail::CosFloatBits(x));
}

}  // namespace vorbel
