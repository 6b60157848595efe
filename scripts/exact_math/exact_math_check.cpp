// Checks the module's ExactExp2 and ExactCos over every float input of their two call sites
// against MPFR, checks the float formulas HalfPeriodToFloat and CosToFloat over every float
// input against the same formulas on the exact functions, and searches those inputs for hard
// cases. Built with the module's release flags as the target vorbel_exact_math_check (native
// builds that find MPFR); run by scripts/exact_math/exhaustive.sh,
// scripts/exact_math/float_exhaustive.sh and scripts/exact_math/hard_cases.sh.
//
//   vorbel_exact_math_check exhaustive exp2|cos SLICE SLICES
//     Every float v (exp2: x = 10 v - 5) or f (cos: x = pi_f f) whose bit pattern lies in
//     this slice (blocks of 2^16 patterns, dealt out in turn), compared bit for bit with
//     MPFR's correctly rounded result. Prints counts, mismatches and the time taken.
//   vorbel_exact_math_check float cos SLICE SLICES
//   vorbel_exact_math_check float period SLICE SLICES RATE
//     Every float f (cos: x = pi_f f, CosToFloat(x)) or v (period: x = 10 v - 5,
//     HalfPeriodToFloat(RATE, x)) in this slice, compared bit for bit with the formula on the
//     exact function. Prints how often the short path decided, declined in its range, or was
//     out of range, the mismatches and the time taken. cos: f >= 0 only; CosToFloat(-x) runs
//     the same steps on |x| as CosToFloat(x), and cos is even.
//   vorbel_exact_math_check paired cos SLICE SLICES
//   vorbel_exact_math_check paired period SLICE SLICES RATE
//     Every float input in this slice through the sample loop's paired short paths
//     (module/paired_math.h), in pairs of neighbouring bit patterns and in both lanes: every
//     lane they decide must hold the scalar function's float (CosToFloat, HalfPeriodToFloat,
//     checked by the float mode). Prints how many lanes they decided and the mismatches.
//   vorbel_exact_math_check search exp2|cos COUNT
//     The COUNT inputs of every float whose exact result lies closest to a rounding boundary
//     among those the fast path cannot decide, as C++ table rows {x, result, log2 distance}.
//
// Shortcuts, each exact:
// - exp2: consecutive bit patterns give monotone x, so a repeated x is checked once; from
//   x >= 1024 the result is +inf and from x <= -1075 it is +0 (2^-1075 is half the least
//   subnormal, and a tie goes to even 0), checked without MPFR.
// - cos: ExactCos(-x) and ExactCos(x) run the same steps on |x|, and cos is even, so only
//   f >= 0 is checked. Below 2^-27, 1 - x^2/2 > 1 - 2^-55 lies above the half-way point
//   1 - 2^-54 below 1, so cos x rounds to 1: checked without MPFR. pi_f f is exact (48 bits),
//   so no two f give the same x.
#include <mpfr.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module/exact_math.h"
#include "module/paired_math.h"
#include "tests/exact_math/mpfr_reference.h"

namespace {

constexpr double kPiFloat = static_cast<double>(3.14159274f);
constexpr uint32_t kBlock = 1u << 16;

using vorbel::Bits;
using vorbel::FloatOf;
using Reference = vorbel::MpfrReference;

bool SameBits(double a, double b) { return Bits(a) == Bits(b) || (a != a && b != b); }

int Exhaustive(bool exp2, uint32_t slice, uint32_t slices) {
  const auto start = std::chrono::steady_clock::now();
  Reference reference;
  uint64_t withMpfr = 0, shortcut = 0, repeated = 0, mismatches = 0;
  const uint64_t blocks = (uint64_t{1} << 32) / kBlock;
  for (uint64_t block = slice; block < blocks; block += slices) {
    if (block % (blocks / 16) < slices) {
      std::fprintf(stderr, "%s slice %" PRIu32 ": %" PRIu64 "/16 done\n", exp2 ? "exp2" : "cos",
                   slice, block * 16 / blocks);
    }
    double last = std::numeric_limits<double>::quiet_NaN();
    for (uint64_t i = 0; i < kBlock; ++i) {
      const auto u = static_cast<uint32_t>(block * kBlock + i);
      const float input = FloatOf(u);
      double x, got, want;
      if (exp2) {
        x = 10.0 * static_cast<double>(input) - 5.0;
        if (x == last) {
          ++repeated;
          continue;
        }
        last = x;
        got = vorbel::ExactExp2(x);
        if (x != x) {
          want = x;
          ++shortcut;
        } else if (x >= 1024.0) {
          want = std::numeric_limits<double>::infinity();
          ++shortcut;
        } else if (x <= -1075.0) {
          want = 0.0;
          ++shortcut;
        } else {
          want = reference.Exp2(x);
          ++withMpfr;
        }
      } else {
        if (u >> 31) break;  // negative f: the same as the positive ones
        x = kPiFloat * static_cast<double>(input);
        got = vorbel::ExactCos(x);
        if (!(x < std::numeric_limits<double>::infinity())) {
          want = std::numeric_limits<double>::quiet_NaN();
          ++shortcut;
        } else if (x < 0x1p-27) {
          want = 1.0;
          ++shortcut;
        } else {
          want = reference.Cos(x);
          ++withMpfr;
        }
      }
      if (!SameBits(got, want)) {
        if (++mismatches <= 100) {
          std::printf("MISMATCH %s input 0x%08" PRIx32 " x %a: got %a, MPFR %a\n",
                      exp2 ? "exp2" : "cos", u, x, got, want);
        }
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s slice %" PRIu32 "/%" PRIu32 ": %" PRIu64 " checked with MPFR, %" PRIu64
              " by shortcut, %" PRIu64 " repeated arguments; %" PRIu64 " mismatches; %.0f s\n",
              exp2 ? "exp2" : "cos", slice, slices, withMpfr, shortcut, repeated, mismatches,
              seconds);
  return mismatches == 0 ? 0 : 1;
}

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

bool SameFloat(float a, float b) { return FloatBits(a) == FloatBits(b) || (a != a && b != b); }

int FloatExhaustive(bool cosine, float rate, uint32_t slice, uint32_t slices) {
  namespace detail = vorbel::exact_math_detail;
  const auto start = std::chrono::steady_clock::now();
  uint64_t decided = 0, declined = 0, outside = 0, mismatches = 0;
  const uint64_t blocks = (uint64_t{1} << 32) / kBlock;
  const double r = static_cast<double>(rate);
  for (uint64_t block = slice; block < blocks; block += slices) {
    for (uint64_t i = 0; i < kBlock; ++i) {
      const auto u = static_cast<uint32_t>(block * kBlock + i);
      const float input = FloatOf(u);
      double x;
      float got, want, fast = 0.0f;
      bool shortDecided, inRange;
      if (cosine) {
        if (u >> 31) break;  // negative f: the same as the positive ones
        x = kPiFloat * static_cast<double>(input);
        want = static_cast<float>(vorbel::ExactCos(x));
        got = vorbel::CosToFloat(x);
        shortDecided = detail::CosFloatFast(x, &fast);
        inRange = x >= 0x1p-27 && x < 32768.0;
      } else {
        x = 10.0 * static_cast<double>(input) - 5.0;
        want = static_cast<float>((r / (440.0 * vorbel::ExactExp2(x))) * 0.5);
        got = vorbel::HalfPeriodToFloat(rate, x);
        shortDecided = detail::HalfPeriodFast(rate, x, &fast);
        inRange = r >= 0x1p-64 && r <= 0x1p64 && x >= -256.0 && x <= 256.0;
      }
      if (shortDecided) {
        ++decided;
      } else if (inRange) {
        ++declined;
      } else {
        ++outside;
      }
      if (!SameFloat(got, want) || (shortDecided && !SameFloat(fast, want))) {
        if (++mismatches <= 100) {
          std::printf("MISMATCH %s input 0x%08" PRIx32 " x %a: got %a (short path %a), want %a\n",
                      cosine ? "cos" : "period", u, x, static_cast<double>(got),
                      static_cast<double>(fast), static_cast<double>(want));
        }
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("float %s", cosine ? "cos" : "period");
  if (!cosine) std::printf(" at %.9g", r);
  std::printf(" slice %" PRIu32 "/%" PRIu32 ": %" PRIu64 " decided by the short path, %" PRIu64
              " declined, %" PRIu64 " out of its range; %" PRIu64 " mismatches; %.0f s\n",
              slice, slices, decided, declined, outside, mismatches, seconds);
  return mismatches == 0 ? 0 : 1;
}

int PairedExhaustive(bool cosine, float rate, uint32_t slice, uint32_t slices) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t lanes = 0, decided = 0, mismatches = 0;
  const uint64_t blocks = (uint64_t{1} << 32) / kBlock;
  const vorbel::CosPairs cosPairs;
  const vorbel::HalfPeriodPairs periodPairs(rate);
  const auto argument = [&](uint32_t u) {
    const double input = static_cast<double>(FloatOf(u));
    return cosine ? kPiFloat * input : 10.0 * input - 5.0;
  };
  for (uint64_t block = slice; block < blocks; block += slices) {
    for (uint64_t i = 0; i < kBlock; ++i) {
      const auto u = static_cast<uint32_t>(block * kBlock + i);
      const double x[2] = {argument(u), argument(u + 1)};
      for (int order = 0; order < 2; ++order) {
        const double a = x[order], b = x[1 - order];
        float out[2];
        const int lanesDecided = cosine ? cosPairs.Short(a, b, &out[0], &out[1])
                                        : periodPairs.Short(a, b, &out[0], &out[1]);
        const double in[2] = {a, b};
        for (int lane = 0; lane < 2; ++lane) {
          ++lanes;
          if (((lanesDecided >> lane) & 1) == 0) continue;
          ++decided;
          const float want =
              cosine ? vorbel::CosToFloat(in[lane]) : vorbel::HalfPeriodToFloat(rate, in[lane]);
          if (!SameFloat(out[lane], want) && ++mismatches <= 100) {
            std::printf("MISMATCH paired %s x %a in lane %d: got %a, want %a\n",
                        cosine ? "cos" : "period", in[lane], lane, static_cast<double>(out[lane]),
                        static_cast<double>(want));
          }
        }
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("paired %s", cosine ? "cos" : "period");
  if (!cosine) std::printf(" at %.9g", static_cast<double>(rate));
  std::printf(" slice %" PRIu32 "/%" PRIu32 ": %" PRIu64 " of %" PRIu64 " lanes decided; %" PRIu64
              " mismatches; %.0f s\n",
              slice, slices, decided, lanes, mismatches, seconds);
  return mismatches == 0 ? 0 : 1;
}

// log2 of the distance, in ulps of the result, from the exact value to the nearest
// rounding boundary (a half-way point between two doubles).
double Log2Distance(bool exp2, double x) {
  mpfr_t v, d;
  mpfr_inits2(400, v, d, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(v, x, MPFR_RNDN);
  if (exp2) {
    mpfr_exp2(v, v, MPFR_RNDN);
  } else {
    mpfr_cos(v, v, MPFR_RNDN);
  }
  const double rounded = mpfr_get_d(v, MPFR_RNDN);
  mpfr_sub_d(d, v, rounded, MPFR_RNDN);
  // ulp of the rounded value: 2^(e - 53) with rounded = m 2^e, 1/2 <= |m| < 1.
  const long e = mpfr_get_exp(v);
  mpfr_div_2si(d, d, e - 53, MPFR_RNDN);  // in ulps, within [-1/2, 1/2]
  mpfr_abs(d, d, MPFR_RNDN);
  mpfr_d_sub(d, 0.5, d, MPFR_RNDN);
  const double distance = mpfr_get_d(d, MPFR_RNDN);
  mpfr_clears(v, d, static_cast<mpfr_ptr>(nullptr));
  return std::log2(distance);
}

struct Hard {
  double x;
  double log2Distance;
};

int Search(bool exp2, size_t count) {
  const auto start = std::chrono::steady_clock::now();
  Reference reference;
  std::vector<Hard> found;
  uint64_t undecided = 0;
  double last = std::numeric_limits<double>::quiet_NaN();
  for (uint64_t u = 0; u < (uint64_t{1} << 32); ++u) {
    const float input = FloatOf(static_cast<uint32_t>(u));
    double x, fast;
    bool decided;
    if (exp2) {
      x = 10.0 * static_cast<double>(input) - 5.0;
      if (x == last) continue;
      last = x;
      decided = vorbel::exact_math_detail::Exp2Fast(x, &fast) || !(x >= -1021.0 && x < 1024.0);
    } else {
      if (u >> 31) break;
      x = kPiFloat * static_cast<double>(input);
      decided = vorbel::exact_math_detail::CosFast(x, &fast) ||
                !(x >= 0x1p-27 && x < std::numeric_limits<double>::infinity());
    }
    if (decided) continue;
    ++undecided;
    found.push_back({x, Log2Distance(exp2, x)});
  }
  std::sort(found.begin(), found.end(),
            [](const Hard& a, const Hard& b) { return a.log2Distance < b.log2Distance; });
  if (found.size() > count) found.resize(count);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("// %s: %" PRIu64
              " float inputs that the fast path leaves undecided; the %zu "
              "closest (%.0f s)\n",
              exp2 ? "exp2" : "cos", undecided, found.size(), seconds);
  for (const Hard& h : found) {
    const double want = exp2 ? reference.Exp2(h.x) : reference.Cos(h.x);
    std::printf("    {%a, %a, %.1f},\n", h.x, want, h.log2Distance);
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vorbel_exact_math_check exhaustive exp2|cos SLICE SLICES\n"
               "       vorbel_exact_math_check float cos SLICE SLICES\n"
               "       vorbel_exact_math_check float period SLICE SLICES RATE\n"
               "       vorbel_exact_math_check paired cos SLICE SLICES\n"
               "       vorbel_exact_math_check paired period SLICE SLICES RATE\n"
               "       vorbel_exact_math_check search exp2|cos COUNT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1], site = argv[2];
  if (mode == "float" || mode == "paired") {
    const bool cosine = site == "cos";
    if (!(cosine ? argc == 5 : site == "period" && argc == 6)) return Usage();
    const auto slice = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const auto slices = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    if (slices == 0 || slice >= slices) return Usage();
    const float rate = cosine ? 0.0f : std::strtof(argv[5], nullptr);
    return mode == "float" ? FloatExhaustive(cosine, rate, slice, slices)
                           : PairedExhaustive(cosine, rate, slice, slices);
  }
  if (site != "exp2" && site != "cos") return Usage();
  const bool exp2 = site == "exp2";
  if (mode == "exhaustive" && argc == 5) {
    const auto slice = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const auto slices = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    if (slices == 0 || slice >= slices) return Usage();
    return Exhaustive(exp2, slice, slices);
  }
  if (mode == "search") return Search(exp2, std::strtoul(argv[3], nullptr, 10));
  return Usage();
}
