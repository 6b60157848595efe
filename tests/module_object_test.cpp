// The Module object itself: its pin table's members, what Open leaves in it,
// the sample rate it adopts, and how it meets a host that counts too few pins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "module/module.h"
#include "tests/frame_test_support.h"
#include "tests/model_fixture.h"

namespace vorbel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ModuleObject : public ::testing::Test {
 protected:
  ModuleObject() { host.pinCount = kPinCount; }
  // The destructor body runs before any member is destroyed, so host and capture are still alive
  // while MOD_CLOSE is handled.
  ~ModuleObject() override { Close(); }

  // Passes the record itself as the first argument of its own dispatcher entry and returns the
  // dispatcher's result unchanged.
  intptr_t Call(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                float opt = 0.0f) {
    SEModuleRecord* r = module->Record();
    return r->dispatcherEntry(r, opcode, index, value, ptr, opt);
  }
  void Close() {
    // Clearing the pointer afterwards makes a second Close a no-op, so the module never sees
    // MOD_CLOSE twice.
    if (module != nullptr) Call(MOD_CLOSE);
    module = nullptr;
  }

  ReportCapture capture;
  RecordingHost host;
  // Members are initialised in declaration order, so capture and host exist before the Module is
  // constructed with a pointer to host.
  Module* module = new Module(&RecordingHost::Callback, &host);
};

// A fresh module must point its record back at itself, leave EmptyProcess installed, and make no
// host call before Open.
TEST_F(ModuleObject, ConstructionNullsEveryStreamAndAsksTheHostNothing) {
  for (StreamMember m : kStreamMembers) EXPECT_EQ(module->*m, nullptr);
  EXPECT_EQ(module->Record()->instance, static_cast<SEModule_base*>(module));
  EXPECT_EQ(module->Record()->processEntry, &SEModule_base::EmptyProcess);
  EXPECT_THAT(host.calls, IsEmpty());
}

TEST_F(ModuleObject, EachPinNamesItsOwnStreamMember) {
  for (int32_t i = 0; i < kPinCount; ++i) {
    SEPinProperties props{};
    ASSERT_EQ(Call(MOD_GET_PIN_PROPERTIES, i, 0, &props), 1) << i;
    // Pin i must expose the address of the member at kStreamMembers[i], so the order of
    // kStreamMembers is the pin order.
    EXPECT_EQ(props.valueAddress, &(module->*kStreamMembers[i])) << i;
  }
  EXPECT_THAT(capture.reports(), IsEmpty());
}

TEST_F(ModuleObject, OpenClearsLinesAndSetsTheState) {
  // Dirty every line entry and the whole state block first, so that only Open
  // can have cleared them.
  for (auto& line : module->m_line) {
    for (float& x : line) x = 1.5f;
  }
  // The state block is the byte span from m_lenA through m_peakY2. This relies on those members
  // lying contiguously in that order.
  char* stateBegin = reinterpret_cast<char*>(&module->m_lenA);
  char* stateEnd = reinterpret_cast<char*>(&module->m_peakY2 + 1);
  // The 0xa5 fill leaves no zero byte, so every zero word seen after Open was written by Open.
  std::memset(stateBegin, 0xa5, static_cast<size_t>(stateEnd - stateBegin));

  Call(MOD_OPEN);

  for (int l = 0; l < kLineCount; ++l) {
    for (int k = 0; k < kLineLength; ++k) {
      // Comparing bits rejects -0.0f, which a float == against 0.0f would accept.
      ASSERT_EQ(std::bit_cast<uint32_t>(module->m_line[l][k]), 0u) << "line " << l << " " << k;
    }
  }
  // Word by word: 8191 for each write position, pi's bit pattern for m_pi, 0 elsewhere.
  ASSERT_EQ((stateEnd - stateBegin) % 4, 0);
  const size_t words = static_cast<size_t>(stateEnd - stateBegin) / 4;
  std::vector<uint32_t> want(words, 0u);
  // Maps a member's address to its 4-byte word index within the block.
  auto wordOf = [&](const void* member) {
    return static_cast<size_t>(static_cast<const char*>(member) - stateBegin) / 4;
  };
  // Each write position starts at 8191, the last slot, so the first sample writes there and the
  // position then wraps to 0.
  for (int g = 0; g < kGroupCount; ++g) want[wordOf(&module->m_writePos[g])] = 8191u;
  want[wordOf(&module->m_pi)] = 0x40490fdbu;
  std::vector<uint32_t> got(words);
  std::memcpy(got.data(), stateBegin, words * 4);
  EXPECT_THAT(got, ElementsAreArray(want));
  EXPECT_EQ(module->m_pi, 3.14159274f);
}

TEST_F(ModuleObject, OpenInstallsTheSampleLoopAndTellsTheHost) {
  Call(MOD_OPEN);
  EXPECT_EQ(module->Record()->processEntry, &Module::ProcessEntry);
  EXPECT_EQ(module->ProcessFunction().entry, &Module::ProcessEntry);
  EXPECT_EQ(module->ProcessFunction().word1, 0);
  EXPECT_EQ(module->ProcessFunction().word2, 0);
  // The host must be told once, and the process entry must already be installed when it is told.
  EXPECT_THAT(host.entryWhenToldOfProcess, ElementsAre(&Module::ProcessEntry));
  EXPECT_THAT(capture.reports(), IsEmpty());
}

TEST_F(ModuleObject, SampleRateFromOptReachesTheModelOnlyAtOpen) {
  Call(MOD_OPEN);
  EXPECT_EQ(module->m_sampleRate, 44100.0f);

  // Only the float opt argument carries the rate; the integer 96000 is ignored. m_sampleRate stays
  // at its 44100 default until the next Open.
  Call(MOD_SET_SAMPLE_RATE, 0, 96000, nullptr, 48000.0f);
  EXPECT_EQ(module->m_sampleRate, 44100.0f);
  Call(MOD_OPEN);
  EXPECT_EQ(module->m_sampleRate, 48000.0f);
}

TEST_F(ModuleObject, SampleRateSetBeforeTheFirstOpen) {
  Call(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
  Call(MOD_OPEN);
  EXPECT_EQ(module->m_sampleRate, 48000.0f);
}

// Opens with one stream left out (or none, as the control) and runs a block.
class ModuleMissingStream : public ModuleObject, public ::testing::WithParamInterface<int> {};

TEST_P(ModuleMissingStream, SampleLoopWaitsForEveryStreamAndSilencesTheOutputsItHas) {
  // -1 is the control with every stream present; otherwise it is the pin whose stream is left
  // null.
  const int missing = GetParam();
  Call(MOD_OPEN);
  constexpr int kFrames = 16;
  std::vector<std::vector<float>> streams(kPinCount, std::vector<float>(kFrames, 0.25f));
  for (int p = 0; p < kPinCount; ++p) {
    module->*kStreamMembers[p] = p == missing ? nullptr : streams[static_cast<size_t>(p)].data();
  }
  const float pattern = -7.0f;
  // Prefilling outputs 12 and 13 with -7 separates a skipped write (-7 remains) from a silenced
  // one (0).
  streams[12].assign(kFrames, pattern);
  streams[13].assign(kFrames, pattern);

  // Calls the installed entry directly with offset 0 and 16 frames.
  module->Record()->processEntry(module->Record()->instance, 0, kFrames);

  if (missing < 0) {
    // With every stream in place the loop runs: the control for the cases below.
    EXPECT_EQ(module->m_writePos[0], (8191 + kFrames) % 8192);
    EXPECT_NE(streams[12][0], pattern);
    return;
  }
  // The string stands still; an output that is there is silent, not a stale block.
  EXPECT_THAT(module->m_writePos, ::testing::Each(8191));
  for (int out : {12, 13}) {
    const float expected = out == missing ? pattern : 0.0f;
    EXPECT_THAT(streams[static_cast<size_t>(out)], ::testing::Each(expected)) << "pin " << out;
  }
}

// Covers the control plus each pin in turn.
INSTANTIATE_TEST_SUITE_P(Pins, ModuleMissingStream, ::testing::Range(-1, kPinCount));

// One host pin count, with the report expressions and status-pin indices that Open is expected to
// produce for it.
struct PinCountCase {
  const char* name;
  int32_t hostCount;
  std::vector<std::string> reports;
  std::vector<int32_t> statusPins;
};

class ModulePinCount : public ModuleObject, public ::testing::WithParamInterface<PinCountCase> {};

TEST_P(ModulePinCount, OpenReportsOnlyThePinsItHas) {
  const PinCountCase& c = GetParam();
  host.pinCount = c.hostCount;
  host.clock = 500;
  Call(MOD_OPEN);
  EXPECT_THAT(capture.expressions(), ElementsAreArray(c.reports));
  EXPECT_THAT(host.indicesOf(HOST_SET_PIN_STATUS), ElementsAreArray(c.statusPins));
  for (const RecordedCall& call : host.calls) {
    if (call.opcode != HOST_SET_PIN_STATUS) continue;
    EXPECT_EQ(call.value, PS_STREAMING);
    EXPECT_EQ(call.ptr, 500);
  }
  // The instance still works: the loop is installed and a later open with the
  // right count reports both outputs.
  EXPECT_EQ(module->Record()->processEntry, &Module::ProcessEntry);
  host.pinCount = kPinCount;
  host.calls.clear();
  Call(MOD_OPEN);
  EXPECT_THAT(host.indicesOf(HOST_SET_PIN_STATUS), ElementsAre(12, 13));
}

// Zero and negative counts report twice, once per output. A count of 12 puts both outputs out of
// range, 13 reaches only pin 12, and 14 or more reaches both.
INSTANTIATE_TEST_SUITE_P(
    Counts, ModulePinCount,
    ::testing::Values(PinCountCase{"Zero", 0, {"m_pins != 0", "m_pins != 0"}, {}},
                      PinCountCase{"Negative", -3, {"m_pins != 0", "m_pins != 0"}, {}},
                      PinCountCase{"Twelve", 12, {"index < pin count", "index < pin count"}, {}},
                      PinCountCase{"Thirteen", 13, {"index < pin count"}, {12}},
                      PinCountCase{"Fourteen", 14, {}, {12, 13}},
                      PinCountCase{"Twenty", 20, {}, {12, 13}}),
    [](const ::testing::TestParamInfo<PinCountCase>& info) { return info.param.name; });

TEST_F(ModuleObject, PinsTheHostCountsBeyondTheTableStayBare) {
  // The host counts two pins past the table. The table's pins stay bound to their streams, and
  // pins 14 and 15 get no module.
  host.pinCount = 16;
  Call(MOD_OPEN);
  for (int32_t i = 0; i < kPinCount; ++i) {
    EXPECT_EQ(module->Pin(i)->ValuePtr(), &(module->*kStreamMembers[i])) << i;
  }
  EXPECT_EQ(module->Pin(14)->Module(), nullptr);
  EXPECT_EQ(module->Pin(15)->Module(), nullptr);
  // An event naming one of them is reported and goes no further.
  SEEventRecord e{};
  e.kind = EV_PIN_STATUS;
  e.value = PS_ONCE;
  e.target = 15;
  // The event is stopped at the pin with no module and produces exactly one report.
  module->Record()->eventEntry(module->Record()->instance, &e);
  EXPECT_THAT(capture.expressions(), ElementsAre("m_module != 0"));
}

TEST(ModuleWithoutCallback, OpenReportsTheMissingPinsAndStillInstallsTheLoop) {
  ReportCapture capture;
  // With no callback or host, Open finds no pins, yet still installs the loop and keeps the 44100
  // default.
  auto* module = new Module(nullptr, nullptr);
  SEModuleRecord* r = module->Record();
  r->dispatcherEntry(r, MOD_OPEN, 0, 0, nullptr, 0.0f);
  EXPECT_THAT(capture.expressions(), ElementsAre("m_pins != 0", "m_pins != 0"));
  EXPECT_EQ(r->processEntry, &Module::ProcessEntry);
  EXPECT_EQ(module->m_sampleRate, 44100.0f);
  EXPECT_EQ(r->dispatcherEntry(r, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST_F(ModuleObject, StatusEventsReachThePinAndNothingElse) {
  Call(MOD_OPEN);
  host.calls.clear();
  SEEventRecord e{};
  e.kind = EV_PIN_STATUS;
  e.value = PS_STREAMING;
  e.target = 3;
  module->Record()->eventEntry(module->Record()->instance, &e);
  EXPECT_EQ(module->Pin(3)->Status(), PS_STREAMING);
  // Delivering the status queries the sample clock and makes no other host call.
  EXPECT_THAT(host.opcodes(), ElementsAre(HOST_GET_SAMPLE_CLOCK));

  // kPinCount is one past the last pin, so this event is reported as out of range.
  e.target = kPinCount;
  module->Record()->eventEntry(module->Record()->instance, &e);
  EXPECT_THAT(capture.expressions(), ElementsAre("index < pin count"));
}

}  // namespace
}  // namespace vorbel::testing
