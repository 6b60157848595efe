// The short paths of HalfPeriodToFloat and CosToFloat for two arguments at once, in the two
// lanes of SSE2 double vectors: lane by lane the very operations of the scalar short paths in
// the same order, so each lane rounds exactly as the scalar path would. Each returns which
// lanes it decided (bit 0 for the first, bit 1 for the second); the scalar functions decide
// the others. They call nothing, and their constants are set up once per loop over them. The
// sample loop runs them over a stretch of samples whose pitch or resonator frequency moves
// on every sample.
#pragma once

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cstdint>

#include "module/exact_math.h"
#include "module/exact_math_tables.h"

namespace vorbel {

// Both lanes' float bits, from lanes 0 and 1 of a float vector.
inline void StoreTwo(__m128 v, float* first, float* second) {
  _mm_store_ss(first, v);
  _mm_store_ss(second, _mm_shuffle_ps(v, v, 1));
}

// A constant in both lanes that the compiler must take as it is: it can keep it in a register
// or on the stack, but cannot rebuild it from the constant pool at each use inside a loop.
inline __m128d Kept(double value) {
  __m128d v = _mm_set1_pd(value);
  asm("" : "+x"(v));
  return v;
}

// HalfPeriodToFloat(sampleRate, x) for pairs of x at one rate; the constants are set up once.
class HalfPeriodPairs {
 public:
  explicit HalfPeriodPairs(float sampleRate)
      : rateInRange_(static_cast<double>(sampleRate) >= 0x1p-64 &&
                     static_cast<double>(sampleRate) <= 0x1p64),
        scale_(Kept(static_cast<double>(sampleRate) * exact_math_detail::kInverse880)),
        lowest_(Kept(-256.0)),
        highest_(Kept(256.0)),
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
  // caller has found the rate in range and both |x| <= 256.
  template <bool kInRange = false>
  [[gnu::always_inline]] int Short(double x0, double x1, float* out0, float* out1) const {
    const __m128d x = _mm_setr_pd(x0, x1);
    if constexpr (!kInRange) {
      // The short path's range, as in HalfPeriodFast.
      const __m128d inRange = _mm_and_pd(_mm_cmpge_pd(x, lowest_), _mm_cmple_pd(x, highest_));
      if (!rateInRange_ || _mm_movemask_pd(inRange) != 3) return 0;
    }
    const __m128d minusX = _mm_xor_pd(x, sign_);
    const __m128d nd = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(minusX, steps_), shifter_), shifter_);
    const __m128d r = _mm_sub_pd(minusX, _mm_mul_pd(nd, step_));
    const __m128i n = _mm_cvttpd_epi32(nd);  // lanes 0 and 1
    const int32_t n0 = _mm_cvtsi128_si32(n);
    const int32_t n1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 1));
    // 2^k with k = floor(n / 1024), |k| <= 257: the exponent field k + 1023 in each lane.
    const __m128i field = _mm_add_epi32(_mm_srai_epi32(n, 10), _mm_set1_epi32(1023));
    const __m128d powerOfTwo =
        _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(field, _mm_setzero_si128()), 52));
    const __m128d p = _mm_mul_pd(
        r, _mm_add_pd(ln2_, _mm_mul_pd(r, _mm_add_pd(taylor2_, _mm_mul_pd(r, taylor3_)))));
    const __m128d table =
        _mm_setr_pd(exact_tables::kExp2Table[n0 & 1023][0], exact_tables::kExp2Table[n1 & 1023][0]);
    const __m128d c =
        _mm_mul_pd(_mm_mul_pd(_mm_mul_pd(scale_, table), _mm_add_pd(one_, p)), powerOfTwo);
    const __m128d e = _mm_mul_pd(c, bound_);
    const __m128 low = _mm_cvtpd_ps(_mm_sub_pd(c, e));
    const __m128 high = _mm_cvtpd_ps(_mm_add_pd(c, e));
    const int decided = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high))));
    StoreTwo(low, out0, out1);
    return decided & 3;
  }

 private:
  bool rateInRange_;
  __m128d scale_, lowest_, highest_, shifter_, sign_, steps_, step_, ln2_, taylor2_, taylor3_, one_,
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
        lowest_(Kept(0x1p-27)),
        highest_(Kept(32768.0)),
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
  // caller has found both |x| in [2^-27, 2^15).
  template <bool kInRange = false>
  [[gnu::always_inline]] int Short(double x0, double x1, float* out0, float* out1) const {
    const __m128d ax = _mm_andnot_pd(sign_, _mm_setr_pd(x0, x1));
    if constexpr (!kInRange) {
      // The short path's range, as in CosFloatFast.
      const __m128d inRange = _mm_and_pd(_mm_cmpge_pd(ax, lowest_), _mm_cmplt_pd(ax, highest_));
      if (_mm_movemask_pd(inRange) != 3) return 0;
    }
    const __m128d kd = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(ax, steps_), shifter_), shifter_);
    const __m128i k = _mm_cvttpd_epi32(kd);
    const uint32_t k0 = static_cast<uint32_t>(_mm_cvtsi128_si32(k));
    const uint32_t k1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1)));
    const __m128d r1 = _mm_sub_pd(ax, _mm_mul_pd(kd, part1_));
    const __m128d y = _mm_sub_pd(_mm_sub_pd(r1, _mm_mul_pd(kd, part2_)), _mm_mul_pd(kd, part3_));
    const QuadrantRow& row0 = kQuadrantRows[k0 & 1023];
    const QuadrantRow& row1 = kQuadrantRows[k1 & 1023];
    const __m128d ah = _mm_setr_pd(row0.ah, row1.ah);
    const __m128d al = _mm_setr_pd(row0.al, row1.al);
    const __m128d bh = _mm_setr_pd(row0.bh, row1.bh);
    const __m128d y2 = _mm_mul_pd(y, y);
    const __m128d oneMinusCos = _mm_mul_pd(y2, _mm_sub_pd(half_, _mm_mul_pd(y2, c4_)));
    const __m128d sinMinusY = _mm_mul_pd(_mm_mul_pd(y, y2), _mm_add_pd(s3_, _mm_mul_pd(y2, s5_)));
    const __m128d rest = _mm_add_pd(
        _mm_mul_pd(bh, y),
        _mm_add_pd(_mm_sub_pd(al, _mm_mul_pd(ah, oneMinusCos)), _mm_mul_pd(bh, sinMinusY)));
    const __m128 low = _mm_cvtpd_ps(_mm_add_pd(ah, _mm_sub_pd(rest, bound_)));
    const __m128 high = _mm_cvtpd_ps(_mm_add_pd(ah, _mm_add_pd(rest, bound_)));
    const int decided = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high))));
    StoreTwo(low, out0, out1);
    return decided & 3;
  }

 private:
  __m128d sign_, lowest_, highest_, shifter_, steps_, part1_, part2_, part3_, half_, c4_, s3_, s5_,
      bound_;
};

}  // namespace vorbel
