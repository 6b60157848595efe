// The short paths of HalfPeriodToFloat and CosToFloat for two arguments at once, in the two
// lanes of an F64x2 (module/lanes.h): lane by lane the very operations of the scalar short paths in
// the same order, so each lane rounds exactly as the scalar path would. Each returns which
// lanes it decided (bit 0 for the first, bit 1 for the second); the scalar functions decide
// the others. They call nothing, and their constants are set up once per loop over them. The
// sample loop runs them over a stretch of samples whose pitch or resonator frequency moves
// on every sample.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "module/exact_math.h"
#include "module/exact_math_tables.h"
#include "module/lanes.h"

namespace vorbel {

// HalfPeriodToFloat(sampleRate, x) for pairs of x at one rate; the constants are set up once.
class HalfPeriodPairs {
 public:
  explicit HalfPeriodPairs(float sampleRate)
      : rateInRange_(
            static_cast<double>(sampleRate) >= exact_math_detail::kPeriodShortLowestRate &&
            static_cast<double>(sampleRate) <= exact_math_detail::kPeriodShortHighestRate),
        scale_(Kept(static_cast<double>(sampleRate) * exact_math_detail::kInverse880)),
        lowest_(Kept(-exact_math_detail::kPeriodShortMaxMagnitude)),
        highest_(Kept(exact_math_detail::kPeriodShortMaxMagnitude)),
        shifter_(Kept(0x1.8p52)),
        sign_(Kept(-0.0)),
        steps_(Kept(1024.0)),
        step_(Kept(1.0 / 1024.0)),
        ln2_(Kept(exact_tables::kLn2Hi)),
        taylor2_(Kept(exact_tables::kExp2Taylor2)),
        taylor3_(Kept(exact_tables::kExp2Taylor3)),
        one_(Kept(1.0)),
        bound_(Kept(0x1p-45)) {}

  // Whether the rate lies in the short path's range, as in HalfPeriodFast.
  bool RateInRange() const { return rateInRange_; }

  // The floats of x0 and x1 where decided, as bits 0 and 1 of the result. kInRange: the
  // caller has found the rate in range and both |x| <= kPeriodShortMaxMagnitude.
  template <bool kInRange = false>
  [[gnu::always_inline]] int Short(double x0, double x1, float* out0, float* out1) const {
    const F64x2 x = MakeF64(x0, x1);
    if constexpr (!kInRange) {
      // The short path's range, as in HalfPeriodFast.
      if (!rateInRange_ || !AllSet((x >= lowest_) & (x <= highest_))) return 0;
    }
    const F64x2 minusX = Negate(x, sign_);
    const F64x2 nd = (minusX * steps_ + shifter_) - shifter_;
    const F64x2 r = minusX - nd * step_;
    const I32x4 n = TruncateToI32(nd);  // lanes 0 and 1
    const int32_t n0 = First(n);
    const int32_t n1 = Second(n);
    // 2^k with k = floor(n / 1024), |k| <= 257: the exponent field k + 1023 in each lane.
    const F64x2 powerOfTwo = PowerOfTwoOfField(ShiftRight<10>(n) + SplatI32(1023));
    const F64x2 p = r * (ln2_ + r * (taylor2_ + r * taylor3_));
    const F64x2 table =
        MakeF64(exact_tables::kExp2Table[n0 & 1023][0], exact_tables::kExp2Table[n1 & 1023][0]);
    const F64x2 c = ((scale_ * table) * (one_ + p)) * powerOfTwo;
    const F64x2 e = c * bound_;
    const F32x4 low = ToF32(c - e);
    const F32x4 high = ToF32(c + e);
    *out0 = First(low);
    *out1 = Second(low);
    return Bits(SameBits(low, high)) & 3;
  }

 private:
  bool rateInRange_;
  F64x2 scale_, lowest_, highest_, shifter_, sign_, steps_, step_, ln2_, taylor2_, taylor3_, one_,
      bound_;
};

// The rows of the cosine table turned for each quadrant q = k / 256 of k = 0..1023:
// cos(q pi/2 + i pi/512 + y) = A cos y + B sin y with A and B from row i = k mod 256, each
// carrying the quadrant's sign, so that a lane needs no more than its row. A negated
// evaluation rounds to the negated float, so the signs change nothing else.
struct QuadrantRow {
  double ah, al, bh, unused;
};

inline constexpr auto kQuadrantRows = [] {
  std::array<QuadrantRow, 1024> rows{};
  for (uint32_t k = 0; k < 1024; ++k) {
    const double* row = exact_tables::kCosSinTable[k & 255];
    const uint32_t quadrant = k >> 8;
    const bool even = (quadrant & 1) == 0;
    const bool negative = quadrant == 1 || quadrant == 2;
    const double ah = even ? row[0] : row[2];
    const double al = even ? row[1] : row[3];
    const double bh = even ? -row[2] : row[0];
    rows[k] = {negative ? -ah : ah, negative ? -al : al, negative ? -bh : bh, 0.0};
  }
  return rows;
}();

// CosToFloat(x) for pairs of x; the constants are set up once.
class CosPairs {
 public:
  CosPairs()
      : sign_(Kept(-0.0)),
        lowest_(Kept(exact_math_detail::kCosShortLowest)),
        highest_(Kept(exact_math_detail::kCosShortBound)),
        shifter_(Kept(0x1.8p52)),
        steps_(Kept(exact_tables::k512OverPi)),
        part1_(Kept(exact_tables::kPiOver512Part1)),
        part2_(Kept(exact_tables::kPiOver512Part2)),
        part3_(Kept(exact_tables::kPiOver512Part3)),
        half_(Kept(0.5)),
        c4_(Kept(1.0 / 24.0)),
        s3_(Kept(-(1.0 / 6.0))),
        s5_(Kept(1.0 / 120.0)),
        bound_(Kept(exact_math_detail::kCosFloatError)) {}

  // The floats of x0 and x1 where decided, as bits 0 and 1 of the result. kInRange: the
  // caller has found both |x| in [kCosShortLowest, kCosShortBound).
  template <bool kInRange = false>
  [[gnu::always_inline]] int Short(double x0, double x1, float* out0, float* out1) const {
    const F64x2 ax = Abs(MakeF64(x0, x1), sign_);
    if constexpr (!kInRange) {
      // The short path's range, as in CosFloatFast.
      if (!AllSet((ax >= lowest_) & (ax < highest_))) return 0;
    }
    const F64x2 kd = (ax * steps_ + shifter_) - shifter_;
    const I32x4 k = TruncateToI32(kd);
    const uint32_t k0 = static_cast<uint32_t>(First(k));
    const uint32_t k1 = static_cast<uint32_t>(Second(k));
    const F64x2 r1 = ax - kd * part1_;
    const F64x2 y = (r1 - kd * part2_) - kd * part3_;
    const QuadrantRow& row0 = kQuadrantRows[k0 & 1023];
    const QuadrantRow& row1 = kQuadrantRows[k1 & 1023];
    const F64x2 ah = MakeF64(row0.ah, row1.ah);
    const F64x2 al = MakeF64(row0.al, row1.al);
    const F64x2 bh = MakeF64(row0.bh, row1.bh);
    const F64x2 y2 = y * y;
    const F64x2 oneMinusCos = y2 * (half_ - y2 * c4_);
    const F64x2 sinMinusY = (y * y2) * (s3_ + y2 * s5_);
    const F64x2 rest = bh * y + ((al - ah * oneMinusCos) + bh * sinMinusY);
    const F32x4 low = ToF32(ah + (rest - bound_));
    const F32x4 high = ToF32(ah + (rest + bound_));
    *out0 = First(low);
    *out1 = Second(low);
    return Bits(SameBits(low, high)) & 3;
  }

 private:
  F64x2 sign_, lowest_, highest_, shifter_, steps_, part1_, part2_, part3_, half_, c4_, s3_, s5_,
      bound_;
};

}  // namespace vorbel
