// The module's output does not depend on the floating-point settings of the host's thread
// (module/fp_env.h): flush-to-zero, denormals-are-zero and the rounding mode of the SSE unit
// (x86) or of the FPCR (aarch64, where flush-to-zero also flushes inputs).
// Each scenario is rendered with the default settings and again with a host's setting in force
// during the process call: through the process entry the output must be the same bit for bit
// and the host's setting must be back afterwards. The same render with the model's loop called
// directly, past the entry's guard, must differ: that shows the scenario really meets the
// values the setting changes (subnormals, ties).
//
// Where the C library's pow and cos are x87 code (32-bit x86, Windows), the x87 precision and
// rounding that a host may set must not reach the output either: the model computes its
// exp2 and cos itself (module/exact_math.h), with SSE arithmetic only. WebAssembly has no
// such settings: it always rounds to nearest and keeps subnormals.
#include "module/fp_env.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "module/exact_math.h"
#include "tests/model_fixture.h"

namespace vorbel::testing {
namespace {

#if VORBEL_FP_GUARD

struct Render {
  std::vector<uint32_t> out1, out2;
  bool operator==(const Render&) const = default;
};

// Outputs of the scenario, processed in one call with `prepare` run just before it and `finish`
// just after (both on this thread); the loop is entered through the record's process entry, or
// called directly when `pastTheEntry`.
template <typename Prepare, typename Finish>
Render RenderWith(void (*scenario)(StringHarness&), int length, bool pastTheEntry, Prepare prepare,
                  Finish finish) {
  StringHarness h(44100.0f, length);
  scenario(h);
  h.Bind();
  Module& m = h.module();
  prepare();
  if (pastTheEntry) {
    m.ProcessSamples(0, length);
  } else {
    m.Record()->processEntry(m.Record()->instance, 0, length);
  }
  finish();
  Render r;
  for (float x : h.stream(kOut1)) r.out1.push_back(Bits(x));
  for (float x : h.stream(kOut2)) r.out2.push_back(Bits(x));
  return r;
}

Render RenderDefault(void (*scenario)(StringHarness&), int length) {
  return RenderWith(
      scenario, length, false, [] {}, [] {});
}

// A short-lived string with both filters working: with "feed" below 0.5 the flush ends its
// tail in exact zeros, so that small signals arriving later are not lost in it.
PinValues Plucked() {
  PinValues p;
  p.v[kPStr] = 0.5f;
  p.v[kPPos] = 0.6f;
  p.v[kFLpf] = 0.7f;
  p.v[kIPos] = 0.1f;
  p.v[kOPos] = 0.3f;
  p.v[kOPos2] = 0.2f;
  p.v[kFeed] = 0.45f;
  p.v[kFPos] = -0.3f;
  p.v[kPeakF] = 0.3f;
  p.v[kPeakQ] = 0.5f;
  p.v[kPeakAmt] = 0.3f;
  return p;
}

// "in" carries a subnormal value on every sample: its copies reach both ends of segment B.
void SubnormalInput(StringHarness& h) {
  h.Hold(Plucked());
  h.Hold(kIn, 1e-40f);
}

// An excitation that fades away by 5 % a sample, through the subnormal range down to zero,
// while the string's own tail is flushed to zero.
void FadingExcitation(StringHarness& h) {
  h.Hold(Plucked());
  float level = 1.0f;
  for (float& x : h.stream(kIn)) {
    x = level;
    level = -0.95f * level;
  }
}

// Control inputs at subnormal values from open: under DAZ they compare equal to the zeros that
// open leaves, and their updates would never run.
void SubnormalControls(StringHarness& h) {
  h.Hold(Plucked());
  h.Hold(kOPos, 1e-40f);
  h.Hold(kPeakF, 1e-40f);
  h.Hold(kPeakAmt, 1.0f);
  h.stream(kIn)[0] = 1.0f;
}

// A quiet signal scaled by a small "feed": the products, and so the outputs, are subnormal.
void TinySignalTimesFeed(StringHarness& h) {
  h.Hold(Plucked());
  h.Hold(kFeed, 1e-20f);
  h.stream(kIn)[0] = 1e-20f;
  h.stream(kIn)[1] = -3e-21f;
}

struct ControlCase {
  const char* name;
  void (*scenario)(StringHarness&);
  int length;
  FpControl hostBits;  // set in the control register during the process call
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

constexpr FpControl kFtzDaz = kFpFlushToZero | kFpDenormalsAreZero;

class HostControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(HostControl, DoesNotReachTheOutput) {
  const ControlCase& c = GetParam();
  const Render reference = RenderDefault(c.scenario, c.length);

  const FpControl own = ReadFpControl();
  const FpControl host = (own & ~(kFtzDaz | kFpRounding)) | c.hostBits;
  FpControl during = 0, after = 0;
  const Render guarded = RenderWith(
      c.scenario, c.length, false, [&] { WriteFpControl(host); },
      [&] {
        after = ReadFpControl();
        WriteFpControl(own);
      });
  EXPECT_TRUE(guarded == reference) << "the host's setting changed the output";
  // The host finds its own control bits again; only status flags may have been added.
  EXPECT_EQ(after & ~kFpStatusFlags, host & ~kFpStatusFlags);

  const Render unguarded = RenderWith(
      c.scenario, c.length, true,
      [&] {
        WriteFpControl(host);
        during = ReadFpControl();
      },
      [&] { WriteFpControl(own); });
  EXPECT_EQ(during & ~kFpStatusFlags, host & ~kFpStatusFlags);
  EXPECT_FALSE(unguarded == reference) << "the scenario does not depend on the setting";
}

INSTANTIATE_TEST_SUITE_P(
    FpEnv, HostControl,
    ::testing::Values(
        ControlCase{"SubnormalInputFtzDaz", SubnormalInput, 2000, kFtzDaz},
        ControlCase{"SubnormalInputDazOnly", SubnormalInput, 2000, kFpDenormalsAreZero},
        ControlCase{"FadingExcitationFtzDaz", FadingExcitation, 3000, kFtzDaz},
        ControlCase{"FadingExcitationFtzOnly", FadingExcitation, 3000, kFpFlushToZero},
        ControlCase{"SubnormalControlsDaz", SubnormalControls, 2000, kFtzDaz},
        ControlCase{"TinySignalTimesFeedFtz", TinySignalTimesFeed, 2000, kFpFlushToZero},
        ControlCase{"FadingExcitationRoundingUp", FadingExcitation, 3000, kFpRoundUp},
        ControlCase{"FadingExcitationRoundingDown", FadingExcitation, 3000, kFpRoundDown},
        ControlCase{"FadingExcitationTowardZeroWithFtzDaz", FadingExcitation, 3000,
                    kFtzDaz | kFpRoundTowardZero}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// The exact maths assume round-to-nearest without flushing (module/exact_math.h): under a
// host's other rounding their results move, and inside the guard they do not. (Flush-to-zero
// moves none of these: subnormal results come from the fixed-point path.) Arguments: pitch
// exponents 10 v - 5 across the playable range and far below it, and resonator angles pi_f f.
TEST(ExactMathUnderHostSettings, NeedTheGuard) {
  std::vector<double> exponents, angles;
  for (int i = 0; i < 4000; ++i) {
    exponents.push_back(10.0 * (-0.3 + 1.7 * i / 4000.0) - 5.0);
    exponents.push_back(-1030.0 - 40.0 * i / 4000.0);
    angles.push_back(static_cast<double>(kPi) * (-1.5 + 3.0 * i / 4000.0));
  }
  const auto results = [&] {
    std::vector<uint64_t> r;
    for (double x : exponents) r.push_back(std::bit_cast<uint64_t>(ExactExp2(x)));
    for (double x : angles) r.push_back(std::bit_cast<uint64_t>(ExactCos(x)));
    return r;
  };
  const std::vector<uint64_t> reference = results();
  const FpControl own = ReadFpControl();
  for (FpControl setting : {kFpRoundUp, kFpRoundDown, kFpRoundTowardZero}) {
    SCOPED_TRACE(::testing::Message() << "host setting 0x" << std::hex << setting);
    const FpControl host = (own & ~kFpModelClears) | setting;
    WriteFpControl(host);
    const std::vector<uint64_t> unguarded = results();
    std::vector<uint64_t> guarded;
    {
      const HostFpGuard guard;
      guarded = results();
    }
    const FpControl after = ReadFpControl();
    WriteFpControl(own);
    EXPECT_TRUE(guarded == reference);
    EXPECT_FALSE(unguarded == reference) << "the arguments do not meet the setting";
    EXPECT_EQ(after & ~kFpStatusFlags, host & ~kFpStatusFlags);
  }
}

// Builds whose C library computes pow and cos on the x87 unit.
#if defined(__i386__) || (defined(__x86_64__) && defined(_WIN32))

// x87 control word fields.
constexpr uint16_t kX87Precision = 0x0300;  // 00 = 24 bits, 10 = 53 bits, 11 = 64 bits
constexpr uint16_t kX87Rounding = 0x0c00;   // 00 = to nearest

uint16_t ReadX87Control() {
  uint16_t value;
  asm volatile("fnstcw %0" : "=m"(value) : : "memory");
  return value;
}
void WriteX87Control(uint16_t value) { asm volatile("fldcw %0" : : "m"(value) : "memory"); }

// Pitch inputs that move on every sample, so that every sample runs the length update and
// its two exp2 calls, and a "peak.f" that moves with them (a cos per sample).
void SweptPitch(StringHarness& h) {
  h.Hold(Plucked());
  const int n = h.length();
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    h.stream(kPStr)[i] = 0.25f + 0.5f * t;
    h.stream(kPPos)[i] = 0.3f + 0.6f * t;
    h.stream(kPeakF)[i] = 0.05f + 0.9f * t;
    h.stream(kIn)[i] = (i % 97 == 0) ? 1.0f : 0.0f;
  }
}

constexpr uint16_t kPrecision24 = 0x0000;
constexpr uint16_t kRoundUpX87 = 0x0800;

struct X87Case {
  const char* name;
  uint16_t hostBits;  // precision and rounding fields of the host's control word
};

void PrintTo(const X87Case& c, std::ostream* os) { *os << c.name; }

class HostX87 : public ::testing::TestWithParam<X87Case> {};

TEST_P(HostX87, DoesNotReachPitchOrResonator) {
  const X87Case& c = GetParam();
  constexpr int kLength = 3000;
  const Render reference = RenderDefault(SweptPitch, kLength);

  const uint16_t own = ReadX87Control();
  const uint16_t host = static_cast<uint16_t>((own & ~(kX87Precision | kX87Rounding)) | c.hostBits);
  uint16_t after = 0;
  for (bool pastTheEntry : {false, true}) {
    SCOPED_TRACE(pastTheEntry ? "loop called directly" : "through the process entry");
    const Render guarded = RenderWith(
        SweptPitch, kLength, pastTheEntry, [&] { WriteX87Control(host); },
        [&] {
          after = ReadX87Control();
          WriteX87Control(own);
        });
    EXPECT_TRUE(guarded == reference) << "the host's x87 setting changed the output";
    EXPECT_EQ(after, host) << "the host's control word was not restored";
  }
}

// The scenario meets what the setting changes in the C library's pow: the pitch lengths of the
// swept inputs, computed with it under the host's 24-bit precision, differ from the module's.
TEST(HostX87Library, PowUnderLoweredPrecisionMovesPitchLengths) {
  const uint16_t own = ReadX87Control();
  const uint16_t host = static_cast<uint16_t>(own & ~(kX87Precision | kX87Rounding));
  int differing = 0;
  for (int i = 0; i < 1000; ++i) {
    const float v = 0.25f + 0.5f * static_cast<float>(i) / 1000.0f;
    volatile double exponent = 10.0 * static_cast<double>(v) - 5.0;
    WriteX87Control(host);
    double lowered = std::pow(2.0, exponent);
    asm volatile("" : "+m"(lowered));
    WriteX87Control(own);
    const float loweredLength = static_cast<float>(44100.0 / (440.0 * lowered) * 0.5);
    if (Bits(loweredLength) != Bits(PitchLength(44100.0f, v))) ++differing;
  }
  EXPECT_GT(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FpEnv, HostX87,
    ::testing::Values(X87Case{"Precision24", kPrecision24},
                      X87Case{"Precision24RoundingUp", kPrecision24 | kRoundUpX87}),
    [](const ::testing::TestParamInfo<X87Case>& info) { return std::string(info.param.name); });

#endif  // x87 C library

#endif  // VORBEL_FP_GUARD

}  // namespace
}  // namespace vorbel::testing
