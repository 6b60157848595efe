// No fused multiply-add: the exact products and sums rely on each product being rounded.
// The build passes -ffp-contract=off; clang also honours the pragma, here before the inline
// functions of the headers (GCC has no such pragma and would warn).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include "module/exact_math.h"

#include <cfloat>

// Every operation must round to its type: on the x87 unit intermediate results keep excess
// precision and the error bounds below no longer hold (32-bit x86: -msse2 -mfpmath=sse).
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "the exact maths need double arithmetic without excess precision (x86: SSE2 maths)"
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "module/exact_math_tables.h"

namespace vorbel {
namespace {

namespace t = exact_tables;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Added and subtracted, rounds a double below 2^51 in magnitude to an integer (ties to even).
constexpr double kRoundingShifter = 0x1.8p52;
// Veltkamp's constant: splits a double into two halves of 26 bits whose products are exact.
constexpr double kSplitter = 134217729.0;  // 2^27 + 1

uint64_t BitsOf(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

double FromBits(uint64_t u) {
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

// 2^e for -1022 <= e <= 1023.
double PowerOfTwo(int e) { return FromBits(static_cast<uint64_t>(e + 1023) << 52); }

// --- Double-double arithmetic -------------------------------------------------------------
// hi + lo, the unevaluated sum of two doubles.
struct Pair {
  double hi, lo;
};

// a + b exactly (Knuth), whatever the magnitudes.
Pair TwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

// a + b exactly when a is 0 or its exponent is at least b's (Dekker's Fast2Sum).
Pair FastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a as hi + lo, each with at most 26 significant bits (Veltkamp). Needs |a| < 2^996:
// kSplitter a overflows from about 2^997 on, and hi and lo become NaN. Every caller below
// splits values under 2^10 (reduced arguments, table entries, products of them).
Pair Split(double a) {
  const double c = kSplitter * a;
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// a * b exactly (Dekker's product; no fused multiply-add), barring underflow; |a| and |b|
// below 2^996 (Split).
Pair TwoProduct(double a, double b) {
  const double p = a * b;
  const Pair as = Split(a);
  const Pair bs = Split(b);
  const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
  return {p, e};
}

// Ziv's rounding test: the value lies within `error` of hi + lo. When both ends of that
// interval round to the same double, that double is the correctly rounded value (rounding
// is monotone). The bounds passed in carry margin for the rounding of lo +- error.
bool RoundsAlike(Pair v, double error, double* result) {
  const double up = v.hi + (v.lo + error);
  const double down = v.hi + (v.lo - error);
  if (up != down) return false;
  *result = up;
  return true;
}

// --- 256-bit fixed point ------------------------------------------------------------------
// An unsigned number below 2^32 with 256 fraction bits: w[8] is the integer part, w[7] the
// most significant fraction word, w[0] the least.
constexpr int kWideWords = 9;
constexpr int kFractionWords = 8;
constexpr int kFractionBits = 32 * kFractionWords;
// The wide paths' results are within 2^-240 of the truth (the Taylor sums' truncations add
// up to less than 2^-248): a rounding is decided when the bits below the last kept one stay
// more than 2^-239 from the half-way point.
constexpr int kWideGuardBit = kFractionBits - 239;

struct Wide {
  uint32_t w[kWideWords] = {};
};

Wide WideInteger(uint32_t n) {
  Wide r;
  r.w[kFractionWords] = n;
  return r;
}

// The fraction words of a generated table, most significant first.
Wide WideFraction(const uint32_t* words) {
  Wide r;
  for (int i = 0; i < kFractionWords; ++i) r.w[kFractionWords - 1 - i] = words[i];
  return r;
}

bool IsZero(const Wide& a) {
  for (uint32_t word : a.w) {
    if (word != 0) return false;
  }
  return true;
}

Wide Add(const Wide& a, const Wide& b) {
  Wide r;
  uint64_t carry = 0;
  for (int i = 0; i < kWideWords; ++i) {
    const uint64_t s = static_cast<uint64_t>(a.w[i]) + b.w[i] + carry;
    r.w[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  return r;
}

// a - b for a >= b.
Wide Subtract(const Wide& a, const Wide& b) {
  Wide r;
  uint64_t borrow = 0;
  for (int i = 0; i < kWideWords; ++i) {
    const uint64_t d = static_cast<uint64_t>(a.w[i]) - b.w[i] - borrow;
    r.w[i] = static_cast<uint32_t>(d);
    borrow = (d >> 32) & 1;
  }
  return r;
}

// 2^288 - a: the two's complement, which turns -a into its integer part (mod 2^32) and
// its fraction.
Wide Negate(const Wide& a) {
  Wide r;
  uint64_t carry = 1;
  for (int i = 0; i < kWideWords; ++i) {
    const uint64_t s = static_cast<uint64_t>(~a.w[i]) + carry;
    r.w[i] = static_cast<uint32_t>(s);
    carry = s >> 32;
  }
  return r;
}

// a * b truncated to 256 fraction bits (error below 2^-256); the product stays below 2^32.
Wide Multiply(const Wide& a, const Wide& b) {
  uint32_t full[2 * kWideWords] = {};
  for (int i = 0; i < kWideWords; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < kWideWords; ++j) {
      const uint64_t p = static_cast<uint64_t>(a.w[i]) * b.w[j] + full[i + j] + carry;
      full[i + j] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    full[i + kWideWords] = static_cast<uint32_t>(carry);
  }
  Wide r;
  for (int i = 0; i < kWideWords; ++i) r.w[i] = full[i + kFractionWords];
  return r;
}

// a / d truncated (error below 2^-256).
Wide DivideSmall(const Wide& a, uint32_t d) {
  Wide r;
  uint64_t remainder = 0;
  for (int i = kWideWords - 1; i >= 0; --i) {
    const uint64_t current = (remainder << 32) | a.w[i];
    r.w[i] = static_cast<uint32_t>(current / d);
    remainder = current % d;
  }
  return r;
}

// Bit `index` of a little-endian array of words; 0 outside it.
uint32_t BitAt(const uint32_t* words, int count, int index) {
  if (index < 0 || index >= 32 * count) return 0;
  return (words[index / 32] >> (index % 32)) & 1u;
}

// Word `i` of a little-endian array of words; 0 outside it.
uint32_t WordAt(const uint32_t* words, int count, int i) {
  return i >= 0 && i < count ? words[i] : 0u;
}

// Bits [index, index + 32) of a little-endian array of words.
uint32_t Bits32At(const uint32_t* words, int count, int index) {
  const int word = index >= 0 ? index / 32 : -((31 - index) / 32);
  const int shift = index - 32 * word;
  const uint64_t two =
      (static_cast<uint64_t>(WordAt(words, count, word + 1)) << 32) | WordAt(words, count, word);
  return static_cast<uint32_t>(two >> shift);
}

// Bits [index, index + width) of a little-endian array of words, width <= 64.
uint64_t BitsAt(const uint32_t* words, int count, int index, int width) {
  const uint64_t all = (static_cast<uint64_t>(Bits32At(words, count, index + 32)) << 32) |
                       Bits32At(words, count, index);
  return width == 64 ? all : all & ((uint64_t{1} << width) - 1);
}

// |x| with 256 fraction bits, for |x| < 2^32: exact for |x| >= 2^-203, truncated below.
Wide WideOf(double x) {
  const uint64_t bits = BitsOf(x) & ~(uint64_t{1} << 63);
  const int field = static_cast<int>(bits >> 52);
  const uint64_t mantissa =
      (bits & ((uint64_t{1} << 52) - 1)) | (field != 0 ? uint64_t{1} << 52 : 0);
  // x = mantissa * 2^exponent; bit b of the result has weight 2^(b - 256).
  const int exponent = (field != 0 ? field : 1) - 1075;
  Wide r;
  for (int b = 0; b < 53; ++b) {
    if (((mantissa >> b) & 1) == 0) continue;
    const int position = b + exponent + kFractionBits;
    if (position >= 0) r.w[position / 32] |= 1u << (position % 32);
  }
  return r;
}

// The bits of the double nearest to v * 2^scale (v > 0 below 2^32, within 2^-240 of the value it
// stands for), negated if asked, subnormal and overflowing results included.
uint64_t RoundWide(const Wide& v, int scale, bool negative) {
  constexpr int kBits = 32 * kWideWords;
  int lead = kBits - 1;
  while (lead >= 0 && BitAt(v.w, kWideWords, lead) == 0) --lead;
  const uint64_t sign = negative ? uint64_t{1} << 63 : 0;
  if (lead < 0) return sign;
  // Bit b weighs 2^(b - 256 + scale); the last kept bit weighs 2^ulp.
  const int leadExponent = lead - kFractionBits + scale;
  int ulp = leadExponent - 52;
  if (ulp < -1074) ulp = -1074;
  const int ulpBit = ulp + kFractionBits - scale;
  uint64_t mantissa = ulpBit <= lead ? BitsAt(v.w, kWideWords, ulpBit, lead - ulpBit + 1) : 0;
  const uint32_t half = BitAt(v.w, kWideWords, ulpBit - 1);
  // Below the half bit, every bit down to the guard the opposite of it: the value lies too
  // close to the half-way point to tell (no argument checked comes near: the hardest float
  // inputs lie 2^-31 ulp from it). Rounding by the half bit is then the best guess, and exact
  // for a true tie.
  bool nearHalf = true;
  for (int b = ulpBit - 2; b >= kWideGuardBit && nearHalf; --b) {
    nearHalf = BitAt(v.w, kWideWords, b) != half;
  }
  bool up = half != 0;
  if (half != 0 && nearHalf) {
    // A tie or just above it: below the guard bit, any set bit means above.
    bool below = false;
    for (int b = kWideGuardBit - 1; b >= 0; --b) below = below || BitAt(v.w, kWideWords, b) != 0;
    up = below || (mantissa & 1) != 0;
  }
  if (up) ++mantissa;
  if (mantissa == (uint64_t{1} << 53)) {
    mantissa >>= 1;
    ++ulp;
  }
  if (mantissa < (uint64_t{1} << 52)) return sign | mantissa;  // subnormal (or 0)
  const int exponent = ulp + 52;
  if (exponent > 1023) return sign | BitsOf(kInfinity);
  return sign | (static_cast<uint64_t>(exponent + 1023) << 52) |
         (mantissa & ((uint64_t{1} << 52) - 1));
}

// --- Reduction by multiples of pi/2 / 2^s --------------------------------------------------
constexpr int kTwoOverPiWordsUsed = 13;  // leaves at least 370 bits below the binary point

struct Reduced {
  uint32_t quotient;  // round(x 2^s 2/pi) mod 2^(s + 2)
  bool negative;      // the remainder's sign
  Wide remainder;     // |x 2^s 2/pi - k|, at most 1/2, within 2^-300
};

// For finite x >= 2^-60: the quotient and remainder of x * 2^s * 2/pi (Payne and Hanek's
// method). With x = m 2^e, only the words of 2/pi whose products with m reach below
// 2^(s+2) and above 2^-370 matter.
Reduced ReduceWide(double x, int s) {
  const uint64_t bits = BitsOf(x);
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int e = static_cast<int>(bits >> 52) - 1075;
  const int first = e > 2 ? (e - 2) / 32 : 0;
  // product = m * (words first .. first + 12 of 2/pi), little-endian.
  uint32_t product[kTwoOverPiWordsUsed + 2] = {};
  const uint32_t mWords[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
  for (int i = 0; i < 2; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < kTwoOverPiWordsUsed; ++j) {
      const uint32_t word = t::kTwoOverPi[first + kTwoOverPiWordsUsed - 1 - j];
      const uint64_t p = static_cast<uint64_t>(mWords[i]) * word + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    product[i + kTwoOverPiWordsUsed] = static_cast<uint32_t>(carry);
  }
  constexpr int kProductWords = kTwoOverPiWordsUsed + 2;
  // Bit `point` of the product has weight 2^0.
  const int point = 32 * (first + kTwoOverPiWordsUsed) - e - s;
  Reduced r;
  r.quotient = static_cast<uint32_t>(BitsAt(product, kProductWords, point, s + 2));
  for (int i = 0; i < kFractionWords; ++i) {
    r.remainder.w[i] = Bits32At(product, kProductWords, point - kFractionBits + 32 * i);
  }
  r.negative = BitAt(product, kProductWords, point - 1) != 0;
  if (r.negative) {
    r.quotient = (r.quotient + 1) & ((1u << (s + 2)) - 1);
    r.remainder = Negate(r.remainder);
    r.remainder.w[kFractionWords] = 0;
  }
  return r;
}

// --- exp2 -----------------------------------------------------------------------------------
constexpr int kExp2TableBits = 10;
constexpr int kExp2TableSize = 1 << kExp2TableBits;
constexpr double kInverse6 = 1.0 / 6.0;
constexpr double kInverse24 = 1.0 / 24.0;
constexpr double kInverse120 = 1.0 / 120.0;
// The fast path's error on a value in [1, 2]: in its first stage the roundings add up to
// about 2^-61, in its second to about 2^-73.
constexpr double kExp2FirstError = 0x1p-60;
constexpr double kExp2SecondError = 0x1p-69;
// Below it results may be subnormal: the wide path rounds them once.
constexpr double kExp2FastLowest = -1021.0;

// --- cos ------------------------------------------------------------------------------------
// Below it the quotient by pi/512 stays under 2^23, where the reduction's first two
// products are exact.
constexpr double kCodyWaiteLimit = 32768.0;
// Below it cos x rounds to 1: 1 - x^2/2 lies above the half-way point 1 - 2^-54.
constexpr double kCosIsOne = 0x1p-27;
// The fast path's absolute error: in its first stage the roundings add up to about 2^-60
// (y and bh yh rounded), in its second to about 2^-67.5.
constexpr double kCosFirstError = 0x1p-58;
constexpr double kCosSecondError = 0x1p-66;
constexpr double kInverse720 = 1.0 / 720.0;
constexpr double kInverse5040 = 1.0 / 5040.0;

// The remainder of a reduction as a double-double, within about 2^-108 of it (measured; the
// sum of four words rounds twice).
Pair PairOf(const Wide& v) {
  const double p7 = static_cast<double>(v.w[7]) * 0x1p-32;
  const double p6 = static_cast<double>(v.w[6]) * 0x1p-64;
  const double p5 = static_cast<double>(v.w[5]) * 0x1p-96;
  const double p4 = static_cast<double>(v.w[4]) * 0x1p-128;
  const Pair s = TwoSum(p7, p6);
  return TwoSum(s.hi, s.lo + (p5 + p4));
}

// The fast paths, inlined into ExactExp2 and ExactCos.
[[gnu::always_inline]] inline bool Exp2FastPath(double x, double* result) {
  if (!(x >= kExp2FastLowest && x < 1024.0)) return false;
  // x = n/1024 + r with |r| <= 2^-11; both steps are exact.
  const double nd = (x * kExp2TableSize + kRoundingShifter) - kRoundingShifter;
  const double r = x - nd * (1.0 / kExp2TableSize);
  const int32_t n = static_cast<int32_t>(nd);
  const int32_t j = n & (kExp2TableSize - 1);
  const int32_t k = (n - j) / kExp2TableSize;
  const double th = t::kExp2Table[j][0];
  const double tl = t::kExp2Table[j][1];
  double rounded;
  // First stage, in doubles: 2^(j/1024) 2^r = th + (tl + th p), p = 2^r - 1 by its Taylor
  // terms in r (the next is below 2^-78).
  const double p =
      r * (t::kLn2Hi + r * (t::kExp2Taylor2 +
                            r * (t::kExp2Taylor3 + r * (t::kExp2Taylor4 + r * t::kExp2Taylor5))));
  if (!RoundsAlike(FastTwoSum(th, tl + th * p), kExp2FirstError, &rounded)) {
    // Second stage, in double-doubles: z = r ln 2 = zh + zl, e^z - 1 - zh - zl by its Taylor
    // terms (the next, zh^6/720, below 2^-78), and
    // 2^(j/1024) (1 + p) = th + th zh + (th (zl + q) + tl (1 + p)).
    const Pair z = TwoProduct(r, t::kLn2Hi);
    const double zh = z.hi;
    const double zl = z.lo + r * t::kLn2Lo;
    const double q =
        zh * zh * (0.5 + zh * (kInverse6 + zh * (kInverse24 + zh * kInverse120))) + zh * zl;
    const double p2 = zh + (zl + q);
    const Pair a = TwoProduct(th, zh);
    const Pair s = FastTwoSum(th, a.hi);
    const double lo = s.lo + (a.lo + (th * (zl + q) + (tl + tl * p2)));
    if (!RoundsAlike(FastTwoSum(s.hi, lo), kExp2SecondError, &rounded)) return false;
  }
  // Exact: the result is normal (k >= -1021), or overflows to infinity as it should.
  *result = (rounded * 2.0) * PowerOfTwo(k - 1);
  return true;
}

}  // namespace

namespace exact_math_detail {

uint64_t Exp2WideBits(double x) {
  // x = n + f with 0 <= f < 1, in fixed point (exact for |x| >= 2^-203; below, only bits far
  // under the result's last one are lost).
  Wide f = WideOf(x);
  if (x < 0) f = Negate(f);
  const int n = static_cast<int32_t>(f.w[kFractionWords]);
  f.w[kFractionWords] = 0;
  // 2^f = e^y, y = f ln 2 < 0.7: the Taylor sum, until its terms vanish.
  const Wide y = Multiply(f, WideFraction(t::kLn2Wide));
  Wide sum = WideInteger(1);
  Wide term = sum;
  for (uint32_t i = 1;; ++i) {
    term = DivideSmall(Multiply(term, y), i);
    if (IsZero(term)) break;
    sum = Add(sum, term);
  }
  return RoundWide(sum, n, false);
}

}  // namespace exact_math_detail

namespace {

// 1 - cos y and sin y - y by their Taylor terms (the next below 2^-80), with y = yh + yl.
struct CosSinTails {
  double oneMinusCos, sinMinusY;
};

CosSinTails TailsOf(Pair y) {
  const double y2 = y.hi * y.hi;
  return {y2 * (0.5 - y2 * (kInverse24 - y2 * kInverse720)) + y.hi * y.lo,
          y.hi * y2 * (-kInverse6 + y2 * (kInverse120 - y2 * kInverse5040))};
}

[[gnu::always_inline]] inline bool CosFastPath(double x, double* result) {
  const double ax = x < 0 ? -x : x;
  if (!(ax >= kCosIsOne && ax < kInfinity)) return false;
  // ax = k pi/512 + y with |y| <= pi/1024 (a little more where k was rounded from an inexact
  // product). Moderate arguments: y = yh within 2^-61 for the first stage, yh + yl within
  // 2^-97 for the second. Huge ones: yh + yl within 2^-100 for both.
  uint32_t k;
  double kd = 0.0, r1 = 0.0;
  Pair y;
  const bool moderate = ax < kCodyWaiteLimit;
  if (moderate) {
    kd = (ax * t::k512OverPi + kRoundingShifter) - kRoundingShifter;
    k = static_cast<uint32_t>(static_cast<int32_t>(kd));
    r1 = ax - kd * t::kPiOver512Part1;  // exact (Sterbenz)
    y = {(r1 - kd * t::kPiOver512Part2) - kd * t::kPiOver512Part3, 0.0};
  } else {
    const Reduced red = ReduceWide(ax, 8);
    k = red.quotient;
    const Pair f = PairOf(red.remainder);
    const Pair p = TwoProduct(f.hi, t::kPiOver512Hi);
    y = TwoSum(p.hi, p.lo + (f.hi * t::kPiOver512Lo + f.lo * t::kPiOver512Hi));
    if (red.negative) y = {-y.hi, -y.lo};
  }
  // cos(q pi/2 + a + y) with a = i pi/512 in [0, pi/2): +-cos(a + y) or +-sin(a + y), as
  // A cos y + B sin y = A + B sin y - A (1 - cos y).
  const exact_math_detail::CosRow row = exact_math_detail::CosRowOf(k);
  const double ah = row.ah, al = row.al, bh = row.bh, bl = row.bl;
  CosSinTails tails = TailsOf(y);
  double rounded;
  // First stage: bh yh rounded. Fast2Sum holds: |ah| >= cos(255 pi/512) > 0.006 exceeds the
  // rest (below 0.0031), except where ah is 0.
  const double rest = bh * y.hi + ((al - ah * tails.oneMinusCos) + bh * (y.lo + tails.sinMinusY));
  if (!RoundsAlike(FastTwoSum(ah, rest), kCosFirstError, &rounded)) {
    // Second stage: y to 2^-97, bh yh exact, and bl yh.
    if (moderate) {
      const Pair r2 = TwoSum(r1, -(kd * t::kPiOver512Part2));
      y = TwoSum(r2.hi, r2.lo - kd * t::kPiOver512Part3);
      tails = TailsOf(y);
    }
    const double tail = (al - ah * tails.oneMinusCos) + bh * (y.lo + tails.sinMinusY);
    const Pair b = TwoProduct(bh, y.hi);
    const Pair s = TwoSum(ah, b.hi);
    if (!RoundsAlike(TwoSum(s.hi, s.lo + ((tail + b.lo) + bl * y.hi)), kCosSecondError, &rounded)) {
      return false;
    }
  }
  *result = row.negative ? -rounded : rounded;
  return true;
}

}  // namespace

namespace exact_math_detail {

bool Exp2Fast(double x, double* result) { return Exp2FastPath(x, result); }
bool CosFast(double x, double* result) { return CosFastPath(x, result); }

uint64_t CosWideBits(double x) {
  const double ax = x < 0 ? -x : x;
  const Reduced red = ReduceWide(ax, 0);
  // y = remainder * pi/2, |y| <= pi/4.
  const Wide y = Add(red.remainder, Multiply(red.remainder, WideFraction(t::kHalfPiMinusOneWide)));
  const Wide y2 = Multiply(y, y);
  // Quadrants 0 and 2: +-cos y; 1 and 3: -+sin y, whose sign also follows y's. The partial
  // sums of these alternating series stay positive, so unsigned arithmetic serves.
  const bool sine = (red.quotient & 1) != 0;
  bool negative = red.quotient == 1 || red.quotient == 2;
  if (sine && red.negative) negative = !negative;
  Wide term = sine ? y : WideInteger(1);
  Wide sum = term;
  for (uint32_t n = sine ? 3 : 2, add = 0;; n += 2, add ^= 1) {
    term = DivideSmall(Multiply(term, y2), (n - 1) * n);
    if (IsZero(term)) break;
    sum = add ? Add(sum, term) : Subtract(sum, term);
  }
  return RoundWide(sum, 0, negative);
}

uint64_t Exp2Bits(double x) {
  if (x != x) return BitsOf(x + x);
  if (x >= 1024.0) return BitsOf(kInfinity);
  if (x <= -1075.0) return 0;  // 2^-1075 and below round to +0 (a tie goes to even 0)
  double result;
  if (Exp2FastPath(x, &result)) return BitsOf(result);
  return Exp2WideBits(x);
}

uint32_t HalfPeriodBits(float sampleRate, double x) {
  const double period = static_cast<double>(sampleRate) / (440.0 * ExactExp2(x));
  return std::bit_cast<uint32_t>(static_cast<float>(period * 0.5));
}

uint32_t CosFloatBits(double x) { return std::bit_cast<uint32_t>(static_cast<float>(ExactCos(x))); }

uint64_t CosBits(double x) {
  const double ax = x < 0 ? -x : x;
  if (!(ax < kInfinity)) return BitsOf(x - x);  // NaN for +-inf and NaN
  if (ax < kCosIsOne) return BitsOf(1.0);
  double result;
  if (CosFastPath(ax, &result)) return BitsOf(result);
  return CosWideBits(ax);
}

}  // namespace exact_math_detail

}  // namespace vorbel
