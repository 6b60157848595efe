// ExactExp2 and ExactCos on special values, edges and hard cases, on every build (the expected
// results are MPFR's, computed once; tests/exact_math/exact_math_mpfr_test.cpp compares with
// MPFR directly where it is installed). Tolerance: none, the bits must match.
//
// The hard cases are float inputs of the two call sites whose exact result lies closest to a
// rounding boundary (the last column: log2 of that distance in ulps), among those the fast
// path cannot decide: they take the 256-bit path. Found by
// `bash scripts/exact_math/hard_cases.sh` (scripts/exact_math/exact_math_check.cpp).
#include "module/exact_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace vorbel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

struct Case {
  double x;
  double expected;
};

struct HardCase {
  double x;
  double expected;
  double log2Distance;  // from the exact result to the nearest rounding boundary, in ulps
};

void ExpectSame(double got, double expected, double x, const char* what) {
  if (expected != expected) {
    EXPECT_NE(got, got) << what << std::hexfloat << "(" << x << ")";
  } else {
    EXPECT_EQ(Bits(got), Bits(expected))
        << what << std::hexfloat << "(" << x << ") = " << got << ", expected " << expected;
  }
}

const Case kExp2Special[] = {
    {kNaN, kNaN},
    {kInf, kInf},
    {-kInf, 0.0},
    {0.0, 1.0},
    {-0.0, 1.0},
    {1.0, 2.0},
    {-1.0, 0.5},
    {0.5, 0x1.6a09e667f3bcdp+0},
    {0x1p-1074, 1.0},  // the least subnormal argument
    {-0x1p-1074, 1.0},
    {0x1p-60, 1.0},
    {-0x1p-60, 1.0},
    {1023.0, 0x1p+1023},
    {0x1.fffffffffffffp+9, 0x1.ffffffffffd3ap+1023},  // the largest below overflow
    {1024.0, kInf},
    {1e300, kInf},
    {-1021.0, 0x1p-1021},
    {-1022.0, 0x1p-1022},                              // the least normal result
    {-0x1.ff40000000001p+9, 0x0.b504f333f9cebp-1022},  // subnormal, rounded once
    {-1074.0, 0x0.0000000000001p-1022},                // the least subnormal
    {-1074.5, 0x0.0000000000001p-1022},
    {-0x1.0cbffffffffffp+10, 0x0.0000000000001p-1022},  // just above -1075: rounds up
    {-1075.0, 0.0},                                     // half the least subnormal: a tie, to 0
    {-1e300, 0.0},
    // 10 v - 5 for floats v: 0.4, -0.2 and 102.4.
    {-0x1.fffffep-1, 0x1.000000b172183p-1},
    {-0x1.c000002p+2, 0x1.ffffff4e8de82p-8},
    {0x1.fd80008p+9, 0x1.0000b17255776p+1019},
};

const Case kCosSpecial[] = {
    {kNaN, kNaN},
    {kInf, kNaN},
    {-kInf, kNaN},
    {0.0, 1.0},
    {-0.0, 1.0},
    {0x1p-28, 1.0},
    {0x1p-27, 1.0},
    {0x1.8p-26, 0x1.ffffffffffffep-1},
    {1.0, 0x1.14a280fb5068cp-1},
    {-1.0, 0x1.14a280fb5068cp-1},
    {0x1.921fb6p+0, -0x1.777a5cf72ceccp-25},       // pi_f / 2: just past the zero
    {0x1.921fb6p+1, -0x1.fffffffffffdep-1},        // pi_f
    {0x1.6c6cbc45dc8dep+7, 1.0},                   // near 58 pi
    {0x1.ffffffe5c91d1p+14, 0x1.7dfbbcaea352p-2},  // either side of the reduction's switch
    {0x1p+15, 0x1.7de36a119d74bp-2},
    {0x1.0f0cf064dd592p+73, 0x1.0be2cef01c8f4p-1},     // 1e22
    {0x1.3d3844dcfc358p+101, 0x1.2f33c645fcebp-5},     // pi_f * 1e30
    {0x1.921fb46de04ap+129, -0x1.8d477f93d4145p-2},    // pi_f * the largest float
    {0x1.7e43c8800759cp+996, -0x1.2699022adc4c1p-1},   // 1e300
    {0x1.6ac5b262ca1ffp+849, -0x1.14ae72e6ba22fp-61},  // a double very close to a multiple of pi/2
    {0x1.fffffffffffffp+1023, -0x1.fffe62ecfab75p-1},  // the largest double
};

const HardCase kExp2Hard[] = {
    {-0x1.3fffffb2d1bfdp+2, 0x1.000000d5fd812p-5, -31.2},
    {-0x1.3fffff7c5ca0ap+2, 0x1.0000016cfa811p-5, -29.6},
    {-0x1.118d29ap+2, 0x1.a75d8267d4ef6p-5, -27.7},
    {-0x1.8bd53f4p+1, 0x1.e03894290d30fp-4, -27.7},
    {-0x1.2ef98eacp+2, 0x1.33d6054062cbfp-5, -27.5},
    {-0x1.3ffffff6e4324p+2, 0x1.000000194121fp-5, -27.3},
    {-0x1.40000052de88p+2, 0x1.fffffe3479a9cp-6, -27.2},
    {-0x1.3ffbd0b114p+2, 0x1.000b9a8f6b425p-5, -27.0},
    {-0x1.3835d44ep+2, 0x1.1688f207b82b8p-5, -26.9},
    {-0x1.40000541965ap+2, 0x1.ffffe2da7b9b2p-6, -26.4},
    {-0x1.3eae9a158p+2, 0x1.03ae2cae4006dp-5, -26.3},
    {-0x1.3ff8865162p+2, 0x1.0014bab147028p-5, -26.2},
    {-0x1.400001334d4acp+2, 0x1.fffff957f4dc1p-6, -26.2},
    {-0x1.3d988846p+2, 0x1.06c0d9605fd8ep-5, -26.1},
    {-0x1.3fffff54088c4p+2, 0x1.000001dccaef1p-5, -25.7},
    {-0x1.3ffffff104a55p+2, 0x1.0000002989dc3p-5, -25.5},
    {-0x1.87e0c85p+2, 0x1.d62065fd95076p-7, -25.5},
    {-0x1.3ffe1b1f0ep+2, 0x1.0005406c4d95dp-5, -25.4},
    {-0x1.cff20b4p+2, 0x1.aecb11f35a768p-8, -25.3},
    {-0x1.1fe4168p+1, 0x1.aecb11f35a768p-3, -25.3},
    {-0x1.3ffff8f411e8p+2, 0x1.000013898f1cep-5, -25.3},
    {-0x1.3ffffec3433fcp+2, 0x1.0000036e2eb06p-5, -25.3},
    {-0x1.3ff6f0690ap+2, 0x1.0019208043de8p-5, -25.2},
    {-0x1.421051498p+2, 0x1.f4aee2174294cp-6, -25.1},
    {-0x1.400000247ec4p+2, 0x1.ffffff35a0b52p-6, -25.1},
    {-0x1.be14978p+2, 0x1.0560bbf3f5afdp-7, -25.1},
    {-0x1.f8525ep+0, 0x1.0560bbf3f5afdp-2, -25.1},
    {-0x1.7f0a4bcp+3, 0x1.0560bbf3f5afdp-12, -25.1},
    {0x1.83d6d1p+1, 0x1.0560bbf3f5afdp+3, -25.1},
    {-0x1.4457414fp+2, 0x1.e87c7feca52f8p-6, -25.1},
    {-0x1.2d25bddp+2, 0x1.39fd40be29b1bp-5, -25.1},
    {-0x1.3fffe7fa4538p+2, 0x1.0000429ab46fp-5, -25.1},
    {-0x1.443d4ac4p+2, 0x1.e905eedfe0a83p-6, -25.0},
    {-0x1.3ffffb0546c3p+2, 0x1.00000dce49235p-5, -25.0},
    {-0x1.40cbbad1cp+2, 0x1.fb9b230c7c49ep-6, -25.0},
    {-0x1.39930ef6p+2, 0x1.12732fe88c917p-5, -24.8},
    {-0x1.3ffe56d4fb8p+2, 0x1.00049adb866fdp-5, -24.6},
    {-0x1.3ffffecaaf6f4p+2, 0x1.000003599a414p-5, -24.6},
    {-0x1.40000004a0b35p+2, 0x1.ffffffe656a04p-6, -24.5},
    {-0x1.400011449d1cp+2, 0x1.ffffa03ef292ap-6, -24.5},
};

const HardCase kCosHard[] = {
    {0x1.85b5f58e2772p+92, -0x1.324113afaaab5p-1, -30.3},
    {0x1.4648bf606c3ep+48, -0x1.ff6c6fd83266fp-1, -30.2},
    {0x1.cadea1d2b6cp+25, -0x1.a4b16ee971bc6p-4, -30.1},
    {0x1.1a208c5d6782p+117, 0x1.9009adb870082p-1, -30.0},
    {0x1.3b5d0648e65ep+89, -0x1.ee259426781fbp-1, -28.6},
    {0x1.05b1902f467ep+129, -0x1.fa748856b6441p-2, -28.5},
    {0x1.b43cdf5765f8p+106, 0x1.316c3a13b1a68p-1, -28.5},
    {0x1.961e789f49e8p+2, 0x1.ff00b3744bbd9p-1, -28.2},
    {0x1.8f9574dac966p+93, 0x1.17b1274270b9cp-3, -28.1},
    {0x1.8feaa5ca9c0ep+108, 0x1.6f9582083967fp-4, -28.1},
    {0x1.aea323eb7ce4p+20, 0x1.30ff37e0d2f17p-1, -28.0},
    {0x1.3d18a3b883bap-8, 0x1.fffe773a2a61ep-1, -28.0},
    {0x1.534a5e9a3236p+84, 0x1.935fa9d012373p-4, -28.0},
    {0x1.60827c121104p+62, -0x1.eeaffe29088ecp-1, -27.9},
    {0x1.7d734b01ad14p-7, 0x1.fff71e850dcffp-1, -27.6},
    {0x1.8478102a877cp+107, -0x1.7326d8e4197b8p-1, -27.5},
    {0x1.607602a43caep+126, -0x1.4b0980523b92ep-1, -27.4},
    {0x1.1849799d77b4p+67, -0x1.3bbcf8919010dp-1, -27.4},
    {0x1.15e7450ec264p+50, 0x1.ebd65400ed356p-1, -27.3},
    {0x1.2b65a26b72cp+27, -0x1.59a1f69c62c6bp-2, -27.2},
    {0x1.e3cce3627b8cp+126, -0x1.e896fa363a12cp-1, -27.1},
    {0x1.1f5bb1f5d87cp+119, -0x1.5d48325f76231p-6, -27.0},
    {0x1.6a09e6968876p-27, 0x1.fffffffffffffp-1, -27.0},
    {0x1.3d57046fc91ep+33, 0x1.139ff6255d537p-1, -26.7},
    {0x1.366607864ac6p+45, 0x1.12ec8dff3b054p-2, -26.7},
    {0x1.46f62c5d822ep+66, -0x1.d21b3e3a42a02p-1, -26.6},
    {0x1.1fdb87ee9228p+72, 0x1.b23657f5170dep-4, -26.6},
    {0x1.5a852c31db22p+90, -0x1.1ae1f6eeb9192p-1, -26.6},
    {0x1.5339d097fe1ap-11, 0x1.fffff8f9f7562p-1, -26.5},
    {0x1.5552c8202daap+120, 0x1.dc9bce4de217cp-2, -26.5},
    {0x1.5a7008cd1ef4p+78, -0x1.fbc71506fbe21p-1, -26.4},
    {0x1.cfb38f859738p+68, 0x1.e8481af417dccp-1, -26.3},
    {0x1.885ea447a496p+82, 0x1.cbd65303d9bfep-1, -26.3},
    {0x1.c65476b51458p+69, -0x1.12444e88a3eddp-1, -26.2},
    {0x1.5b58d01a68cap+15, 0x1.aa3b842049983p-1, -26.2},
    {0x1.33193f6c0052p+100, 0x1.3e298cff0145ap-2, -26.2},
    {0x1.7021b6bbbde2p+108, 0x1.097a8dcbf8a19p-2, -26.1},
    {0x1.66c89fba8004p+77, 0x1.7c99fef20e6c7p-1, -26.1},
    {0x1.8c6f710b1ca6p+47, 0x1.b2294a9a14607p-2, -26.1},
    {0x1.2d2ec2bfd398p+57, -0x1.9ad5a715b0f57p-1, -26.1},
};

TEST(ExactExp2, SpecialValuesAndEdges) {
  for (const Case& c : kExp2Special) ExpectSame(ExactExp2(c.x), c.expected, c.x, "exp2");
}

TEST(ExactCos, SpecialValuesAndEdges) {
  for (const Case& c : kCosSpecial) ExpectSame(ExactCos(c.x), c.expected, c.x, "cos");
}

// The fast path must hand every one of them on, and the 256-bit path must round it right.
TEST(ExactExp2, HardCasesTakeTheWidePathAndRoundRight) {
  for (const HardCase& c : kExp2Hard) {
    double fast;
    EXPECT_FALSE(exact_math_detail::Exp2Fast(c.x, &fast)) << std::hexfloat << c.x;
    ExpectSame(ExactExp2(c.x), c.expected, c.x, "exp2");
  }
}

TEST(ExactCos, HardCasesTakeTheWidePathAndRoundRight) {
  for (const HardCase& c : kCosHard) {
    double fast;
    EXPECT_FALSE(exact_math_detail::CosFast(c.x, &fast)) << std::hexfloat << c.x;
    ExpectSame(ExactCos(c.x), c.expected, c.x, "cos");
    ExpectSame(ExactCos(-c.x), c.expected, -c.x, "cos");
  }
}

}  // namespace
}  // namespace vorbel
