// The frame on its own: small test-only modules with their own pin
// descriptions, driven through the record's entries by a recording host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "se_sdk2/semodule_base.h"
#include "tests/frame_test_support.h"

namespace vorbel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Source name that the frame's checks attach to their reports; the Pin, patch-store and time-stamp
// tests compare each report's source field against it.
constexpr const char* kSource = "..\\se_sdk2\\semodule_base";
// Text of the check that fails when a pin description breaks the patch-store rule. The rule holds
// when the description is not patch-stored, is private, is an output, or carries UI communication.
// The FramePatchStore cases cover each of these branches.
constexpr const char* kPatchStoreText =
    "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || "
    "(((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || "
    "((SEPinProperties*)ptr)->direction == DR_OUT || "
    "( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0";

// A module whose pins come from a table, and which logs the virtual
// operations the frame runs on it.
class TableModule : public SEModule_base {
 public:
  // A null host hands the base no callback at all, which is what makes every InvokeHost answer 0
  // in the WithoutCallback test. Passing an outside log lets a test read entries written after the
  // module has deleted itself.
  explicit TableModule(RecordingHost* host, std::vector<SEPinProperties> table = {},
                       std::vector<std::string>* log = nullptr)
      : SEModule_base(host != nullptr ? &RecordingHost::Callback : nullptr, host),
        table_(std::move(table)),
        log_(log != nullptr ? log : &ownLog_) {}
  // Logged so that the close test can see the destructor run after Close. For that the log has to
  // live outside the object.
  ~TableModule() override { Log("~TableModule"); }

  // Every index the frame asks for is recorded, including ones past the table, so the tests can
  // check the exact order of the frame's questions.
  bool DescribePin(int32_t index, SEPinProperties* props) override {
    asked.push_back(index);
    Log("DescribePin " + std::to_string(index));
    // The frame's final question can be index -1 when no description exists (the NoDescriptions
    // and ZeroCount cases). A negative index must therefore answer false before it is used to
    // index the table; a false answer is what ends the frame's walk.
    if (index < 0 || static_cast<size_t>(index) >= table_.size()) return false;
    *props = table_[static_cast<size_t>(index)];
    return true;
  }
  // Logs the pin's index and the status it holds at the moment of the call. FrameStatusEvents
  // compares this against StatusCase::seen.
  void OnPinStatusChange(SEPin* pin) override {
    Log("OnPinStatusChange " + std::to_string(pin->Index()) + " " + std::to_string(pin->Status()));
  }
  // The base Open must still run after logging, because the pin array is built there.
  void Open() override {
    Log("Open");
    SEModule_base::Open();
  }
  // Only logs and does not call the base. When closing through the dispatcher, this entry is
  // followed by the destructor's entry in the log.
  void Close() override { Log("Close"); }
  // Forwards to the base so that SampleRate() reports what the host set. Without it, SampleRate()
  // would keep the default of 44100.
  void SetSampleRate(float rate) override {
    Log("SetSampleRate " + std::to_string(rate));
    SEModule_base::SetSampleRate(rate);
  }
  // Forwarded for the same reason; otherwise BlockSize() would keep its default of 1024.
  void SetBlockSize(int32_t size) override {
    Log("SetBlockSize " + std::to_string(size));
    SEModule_base::SetBlockSize(size);
  }
  void OnNotify() override { Log("OnNotify"); }
  // The dispatcher calls this only for a MOD_NOTIFY index above 0. Indices 0 and -5 run OnNotify
  // alone, while index 3 runs both.
  void OnNotifyCount(int32_t count) override { Log("OnNotifyCount " + std::to_string(count)); }
  // extra is 16 bits wide, so an event's 0x7fff logs as 32767 and -2 stays -2.
  void OnValueEvent(int32_t timeStamp, int32_t value, int16_t extra) override {
    Log("OnValueEvent " + std::to_string(timeStamp) + " " + std::to_string(value) + " " +
        std::to_string(extra));
  }
  // Logs value before index; the HostMessageValueFirst case checks the dispatcher's argument order
  // against this. The pointer is printed as an integer so a test can compare it with a known
  // address.
  void OnHostMessage(int32_t value, int32_t index, void* ptr) override {
    Log("OnHostMessage " + std::to_string(value) + " " + std::to_string(index) + " " +
        std::to_string(reinterpret_cast<intptr_t>(ptr)));
  }

  // Goes through the record's dispatcher entry exactly as a host would. It passes the record
  // itself, not the instance. The defaults serve opcodes that need no arguments.
  intptr_t Call(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                float opt = 0.0f) {
    return Record()->dispatcherEntry(Record(), opcode, index, value, ptr, opt);
  }
  // Unlike the dispatcher, the event entry takes the instance, not the record. The event is a
  // local copy that lives only for this call.
  void Deliver(SEEventRecord event) { Record()->eventEntry(Record()->instance, &event); }

  // Returns the outside log when one was given, otherwise the module's own.
  std::vector<std::string>& log() { return *log_; }
  std::vector<int32_t> asked;  // every DescribePin index, in order

 private:
  // log_ is never null: the constructor points it at ownLog_ when no log is passed in.
  void Log(std::string entry) { log_->push_back(std::move(entry)); }

  // Each row is copied whole into the properties the frame asks for, so its value address reaches
  // the pin unchanged.
  std::vector<SEPinProperties> table_;
  std::vector<std::string> ownLog_;
  std::vector<std::string>* log_;
};

// Builds a pin description for a TableModule table. Direction defaults to input, and the value
// address is stored exactly as given.
SEPinProperties Description(int32_t datatype, void* address, int32_t flags = 0,
                            int32_t direction = DR_IN) {
  // Value-initialised, so every field not set below is zero. In particular, no flags are set
  // unless the caller passes them.
  SEPinProperties p{};
  p.valueAddress = address;
  p.direction = direction;
  p.datatype = datatype;
  p.name = "pin";
  p.flags = flags;
  return p;
}

// Builds an event. target is a pin index for status events and a function address for call events.
SEEventRecord Event(int32_t timeStamp, int32_t kind, int32_t value, int16_t extra,
                    intptr_t target) {
  SEEventRecord e{};
  e.time_stamp = timeStamp;
  e.kind = kind;
  e.value = value;
  e.extra = extra;
  e.target = target;
  return e;
}

// --- Construction and the record ----------------------------------------------

TEST(FrameConstruction, FillsTheRecordAndAsksTheHostNothing) {
  RecordingHost host;
  TableModule module(&host);
  const SEModuleRecord* r = module.Record();

  // The magic word as a value. The byte check that follows also fixes its order in memory, lowest
  // byte first.
  EXPECT_EQ(r->magic, 0x5345504cu);
  unsigned char magicBytes[4];
  std::memcpy(magicBytes, &r->magic, 4);
  EXPECT_THAT(magicBytes, ElementsAre(0x4c, 0x50, 0x45, 0x53));
  EXPECT_EQ(r->version, 1);
  EXPECT_EQ(r->hostHandle, &host);
  // instance is the base-class pointer. The event entry receives it, and an EV_CALL target is
  // called with it.
  EXPECT_EQ(r->instance, static_cast<SEModule_base*>(&module));
  EXPECT_EQ(r->reserved1, 0);
  EXPECT_NE(r->dispatcherEntry, nullptr);
  // The record starts with EmptyProcess, so the process entry is callable before the module
  // chooses its own function.
  EXPECT_EQ(r->processEntry, &SEModule_base::EmptyProcess);
  EXPECT_NE(r->eventEntry, nullptr);
  EXPECT_THAT(r->reserved2, ElementsAre(0, 0, 0, 0));

  // The process-function reference mirrors the record: same entry, and both extra words zero.
  EXPECT_EQ(module.ProcessFunction().entry, &SEModule_base::EmptyProcess);
  EXPECT_EQ(module.ProcessFunction().word1, 0);
  EXPECT_EQ(module.ProcessFunction().word2, 0);
  // Defaults in force before the host sends a rate or block size.
  EXPECT_EQ(module.SampleRate(), 44100.0f);
  EXPECT_EQ(module.BlockSize(), 1024);
  EXPECT_EQ(module.PinCount(), 0);
  // Constructing a module asks the host nothing, not even the pin count.
  EXPECT_THAT(host.calls, IsEmpty());
}

TEST(FrameConstruction, WithoutCallbackEveryHostCallAnswersZero) {
  ReportCapture capture;
  TableModule module(nullptr, {Description(DT_STREAM, nullptr)});
  for (int32_t opcode : std::initializer_list<int32_t>{HOST_SET_PIN_STATUS, HOST_GET_SAMPLE_CLOCK,
                                                       HOST_GET_PIN_BUFFER, HOST_GET_PIN_COUNT,
                                                       HOST_SET_PROCESS_FUNCTION, 99}) {
    // Every opcode answers 0 with no callback, including 99, which the header names no constant
    // for.
    EXPECT_EQ(module.InvokeHost(opcode, 1, 2, nullptr, 3.0f), 0) << opcode;
  }
  EXPECT_EQ(module.SampleClock(), 0);

  // The pin count is then 0 too: no pins, and Pin reports.
  module.Open();
  // With no callback, HOST_GET_PIN_COUNT answered 0, so Open made no pins. Asking for pin 0 then
  // reports a missing array.
  EXPECT_EQ(module.PinCount(), 0);
  EXPECT_EQ(module.Pin(0), nullptr);
  EXPECT_THAT(ReportCapture::expressions(), ElementsAre("m_pins != 0"));
}

// --- Dispatcher -------------------------------------------------------------------

struct DispatchCase {
  const char* name;
  int32_t opcode;
  int32_t index;
  int32_t value;
  float opt;
  intptr_t result;
  // The log entries TableModule must write, in order. An empty list means the opcode must run no
  // virtual at all.
  std::vector<std::string> ops;  // virtual operations run, in order
};

class FrameDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(FrameDispatch, RunsTheOperationsOfItsOpcode) {
  const DispatchCase& c = GetParam();
  RecordingHost host;
  TableModule module(&host);
  // The record is snapshotted byte for byte, so the last check catches any opcode that writes into
  // it.
  const SEModuleRecord before = *module.Record();

  EXPECT_EQ(module.Call(c.opcode, c.index, c.value, nullptr, c.opt), c.result);
  EXPECT_THAT(module.log(), ElementsAreArray(c.ops));
  // No opcode here makes the module call back into the host.
  EXPECT_THAT(host.calls, IsEmpty());
  EXPECT_EQ(std::memcmp(&before, module.Record(), sizeof before), 0);
}

const float kNoOpt = 0.0f;

// Opcodes the frame does not handle answer 0 and run nothing, whatever their arguments.
// MOD_SET_SAMPLE_RATE takes its rate from opt and ignores value (96000). MOD_SET_BLOCK_SIZE does
// the reverse: it takes value (256) and ignores opt.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, FrameDispatch,
    ::testing::Values(
        DispatchCase{"Opcode14", 14, 1, 2, 3.0f, 0, {}},
        DispatchCase{"Opcode255", 255, 1, 2, 3.0f, 0, {}},
        DispatchCase{"OpcodeMinus1", -1, 1, 2, 3.0f, 0, {}},
        DispatchCase{"Opcode4", 4, 1, 2, 3.0f, 0, {}},
        DispatchCase{"Opcode5", 5, 1, 2, 3.0f, 0, {}},
        DispatchCase{"RejectedOpcode7", 7, 1, 2, 3.0f, 0, {}},
        DispatchCase{"Opcode9", 9, 1, 2, 3.0f, 0, {}},
        DispatchCase{"RejectedOpcode10", 10, 1, 2, 3.0f, 0, {}},
        DispatchCase{"Opcode11", 11, 1, 2, 3.0f, 0, {}},
        DispatchCase{"NotifyIndex0", MOD_NOTIFY, 0, 9, kNoOpt, 0, {"OnNotify"}},
        DispatchCase{"NotifyIndexMinus5", MOD_NOTIFY, -5, 9, kNoOpt, 0, {"OnNotify"}},
        DispatchCase{"NotifyIndex3", MOD_NOTIFY, 3, 9, kNoOpt, 0, {"OnNotify", "OnNotifyCount 3"}},
        DispatchCase{"SampleRateFromOpt",
                     MOD_SET_SAMPLE_RATE,
                     5,
                     96000,
                     48000.0f,
                     0,
                     {"SetSampleRate " + std::to_string(48000.0f)}},
        DispatchCase{
            "BlockSizeFromValue", MOD_SET_BLOCK_SIZE, 5, 256, 512.0f, 0, {"SetBlockSize 256"}},
        DispatchCase{
            "HostMessageValueFirst", MOD_HOST_MESSAGE, 5, 7, kNoOpt, 0, {"OnHostMessage 7 5 0"}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

TEST(FrameDispatchDetails, SampleRateAndBlockSizeKeepWhatTheHostSet) {
  RecordingHost host;
  TableModule module(&host);
  // value 96000 is sent alongside the real rate in opt; the check below shows it is dropped.
  module.Call(MOD_SET_SAMPLE_RATE, 0, 96000, nullptr, 48000.0f);
  module.Call(MOD_SET_BLOCK_SIZE, 0, 256, nullptr, 512.0f);
  EXPECT_EQ(module.SampleRate(), 48000.0f);
  EXPECT_EQ(module.BlockSize(), 256);
}

TEST(FrameDispatchDetails, HostMessagePassesPtrThrough) {
  RecordingHost host;
  TableModule module(&host);
  int target = 0;
  // A negative index and a real pointer reach the handler untouched.
  module.Call(MOD_HOST_MESSAGE, -2, 11, &target);
  EXPECT_THAT(module.log(), ElementsAre("OnHostMessage 11 -2 " +
                                        std::to_string(reinterpret_cast<intptr_t>(&target))));
}

TEST(FrameDispatchDetails, PinPropertiesOfAnUndescribedIndexLeaveTheRecord) {
  RecordingHost host;
  TableModule module(&host);
  SEPinProperties props;
  std::memset(&props, 0x5a, sizeof props);  // no IO_PATCH_STORE bit: the rule holds
  SEPinProperties before = props;
  // With an empty table, DescribePin fails, so the dispatcher answers 0 and leaves the host's
  // record exactly as it was.
  EXPECT_EQ(module.Call(MOD_GET_PIN_PROPERTIES, 0, 0, &props), 0);
  EXPECT_EQ(std::memcmp(&before, &props, sizeof props), 0);
  // The dispatcher asks DescribePin once, with the index from the call.
  EXPECT_THAT(module.asked, ElementsAre(0));
}

TEST(FrameDispatchDetails, PinPropertiesWithoutRecordAnswerZeroAndAskNothing) {
  RecordingHost host;
  SEPinProperties d = Description(DT_STREAM, nullptr);
  TableModule module(&host, {d});
  // A null properties pointer is answered with 0 before DescribePin is ever asked.
  EXPECT_EQ(module.Call(MOD_GET_PIN_PROPERTIES, 0, 0, nullptr), 0);
  EXPECT_THAT(module.asked, IsEmpty());
}

TEST(FrameDispatchDetails, CloseRunsCloseThenDestroysTheInstance) {
  RecordingHost host;
  host.pinCount = 2;
  std::vector<std::string> log;
  // Allocated with new because MOD_CLOSE destroys the instance. The test therefore never deletes
  // it, and the log has to live outside the module.
  auto* module = new TableModule(
      &host, {Description(DT_STREAM, nullptr), Description(DT_WORD32_A, nullptr)}, &log);
  module->Call(MOD_OPEN);
  // Clears Open's log entries so that only what MOD_CLOSE runs is checked.
  log.clear();
  SEModuleRecord* record = module->Record();
  // MOD_CLOSE answers 1 and runs Close and then the destructor, in that order.
  EXPECT_EQ(record->dispatcherEntry(record, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
  EXPECT_THAT(log, ElementsAre("Close", "~TableModule"));
}

TEST(FrameDispatchDetails, ProcessRefNamesTheAskingInstance) {
  RecordingHost host;
  TableModule a(&host);
  TableModule b(&host);
  // The answer is the address of a ProcessRefInfo, passed back as an integer.
  const intptr_t fromA = a.Call(MOD_GET_PROCESS_REF);
  const auto* info = reinterpret_cast<const ProcessRefInfo*>(fromA);
  EXPECT_EQ(info->one, 1);
  EXPECT_EQ(info->refSize, static_cast<int32_t>(sizeof(SEProcessFunctionRef)));
  EXPECT_EQ(info->ref, &a.ProcessFunction());
  EXPECT_EQ(info->zero, 0);

  // Both instances get the same address, and b's call repoints its ref at b's own function. There
  // is one shared info that each call rewrites, so a caller must read it before another instance
  // is asked.
  EXPECT_EQ(b.Call(MOD_GET_PROCESS_REF), fromA);
  EXPECT_EQ(info->ref, &b.ProcessFunction());
}

TEST(FrameDispatchDetails, EntriesRefuseNullRecordsInstancesAndEvents) {
  RecordingHost host;
  TableModule module(&host);
  SEModuleRecord* record = module.Record();
  // A null record is refused with 0.
  EXPECT_EQ(record->dispatcherEntry(nullptr, MOD_GET_PROCESS_REF, 0, 0, nullptr, 0.0f), 0);
  SEModuleRecord orphan = *record;
  orphan.instance = nullptr;
  // A record whose instance is null is also refused with 0.
  EXPECT_EQ(record->dispatcherEntry(&orphan, MOD_GET_PROCESS_REF, 0, 0, nullptr, 0.0f), 0);

  SEEventRecord e = Event(0, EV_VALUE, 1, 2, 0);
  // A null instance or a null event is ignored outright. There is no log entry, and not even the
  // sample-clock call every real event makes.
  record->eventEntry(nullptr, &e);
  record->eventEntry(record->instance, nullptr);
  EXPECT_THAT(module.log(), IsEmpty());
  EXPECT_THAT(host.calls, IsEmpty());
}

// --- Process function ------------------------------------------------------------

void SE_CALL OtherProcess(void*, int32_t, int32_t) {}

// Sets the same function twice; only the first counts as a change.
TEST(FrameProcessFunction, TheHostHearsOfEachChangeOnceAndAfterTheRecord) {
  RecordingHost host;
  TableModule module(&host);
  module.SetProcessFunction(&OtherProcess);
  module.SetProcessFunction(&OtherProcess);

  EXPECT_EQ(module.Record()->processEntry, &OtherProcess);
  EXPECT_EQ(module.ProcessFunction().entry, &OtherProcess);
  EXPECT_EQ(module.ProcessFunction().word1, 0);
  EXPECT_EQ(module.ProcessFunction().word2, 0);
  // The second SetProcessFunction with an unchanged entry must not reach the host.
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].opcode, HOST_SET_PROCESS_FUNCTION);
  EXPECT_EQ(host.calls[0].index, 0);
  EXPECT_EQ(host.calls[0].value, 0);
  EXPECT_EQ(host.calls[0].ptr, 0);
  EXPECT_EQ(host.calls[0].opt, 0.0f);
  // The host is given the module's own record as the record argument.
  EXPECT_EQ(host.calls[0].record, module.Record());
  // The host callback saw the new entry already in the record, so the record is updated before the
  // host is told.
  EXPECT_THAT(host.entryWhenToldOfProcess, ElementsAre(&OtherProcess));

  // Back to the empty function is a change again.
  module.SetProcessFunction(&SEModule_base::EmptyProcess);
  EXPECT_THAT(host.entryWhenToldOfProcess,
              ElementsAre(&OtherProcess, &SEModule_base::EmptyProcess));
}

// Setting the function the record already holds is not a change, so the host hears nothing.
TEST(FrameProcessFunction, SettingTheInitialFunctionTellsNobody) {
  RecordingHost host;
  TableModule module(&host);
  module.SetProcessFunction(&SEModule_base::EmptyProcess);
  EXPECT_THAT(host.calls, IsEmpty());
}

// --- Pin creation ---------------------------------------------------------------

constexpr int32_t kRep = IO_REPEATABLE;
// Short names for the flags used in the PinCase table.
constexpr int32_t kUi = IO_UI_COMMUNICATION;
constexpr int32_t kPs = IO_PROCESS_SIDE;

// One row of a PinCase table; flags default to none.
struct DescriptionRow {
  int32_t datatype;
  int32_t flags = 0;
};

// How pin i must look after Open.
struct PinExpect {
  // kFromDescription: the pin takes its datatype and value address from a description. kOwnValue:
  // the value lives inside the SEPin. kUninitialised: the pin was never Init'ed, so Module() is
  // null.
  enum Kind { kFromDescription, kOwnValue, kUninitialised } kind;
  int description = -1;   // kFromDescription: which one
  int32_t datatype = -1;  // kOwnValue: the datatype repeated
};
// A pin made from description d.
PinExpect From(int d) { return {PinExpect::kFromDescription, d}; }
// A pin holding its own value, of the given repeated datatype.
PinExpect Own(int32_t datatype) { return {PinExpect::kOwnValue, -1, datatype}; }
// A pin that no description reached.
const PinExpect kUninit{PinExpect::kUninitialised};

struct PinCase {
  const char* name;
  std::vector<DescriptionRow> descriptions;
  int32_t hostCount;
  // Count <= 0 gives no pins at all, so this list is empty in those cases.
  std::vector<PinExpect> pins;      // one per pin the host counted (none if count <= 0)
  // The frame asks descriptions in order and stops once one fails or the counted pins are full. It
  // then asks once more for the index one below the last it asked. Four descriptions with count 2
  // give 0, 1, 2, 1; no description gives 0, -1.
  std::vector<int32_t> asked;       // DescribePin indices, in order
  std::vector<int32_t> bufferPins;  // HOST_GET_PIN_BUFFER indices, in order
};

class FramePinCreation : public ::testing::TestWithParam<PinCase> {};

// Opens a TableModule built from the case's table and host count, then checks the frame's
// questions, its host calls and every pin it made.
TEST_P(FramePinCreation, MakesPinsFromDescriptions) {
  const PinCase& c = GetParam();
  // Each description names its own slot as value address.
  std::vector<float*> slots(c.descriptions.size() + 1);
  std::vector<SEPinProperties> table;
  for (size_t d = 0; d < c.descriptions.size(); ++d) {
    // Each description points at its own slot, so a pin's value pointer shows which description
    // built it.
    table.push_back(Description(c.descriptions[d].datatype, &slots[d], c.descriptions[d].flags));
  }
  RecordingHost host;
  host.pinCount = c.hostCount;
  // Installed before the module exists, so any report during Open fails the last check.
  ReportCapture capture;
  TableModule module(&host, table);
  module.Call(MOD_OPEN);

  EXPECT_THAT(module.asked, ElementsAreArray(c.asked));
  // A negative host count leaves 0 pins, as a zero count does.
  EXPECT_EQ(module.PinCount(), c.hostCount > 0 ? c.hostCount : 0);
  // One pin-count question, plus one buffer question per stream pin that holds its own value.
  // Described pins here all carry an address, so they ask for no buffer.
  ASSERT_EQ(host.calls.size(), 1 + c.bufferPins.size());
  EXPECT_EQ(host.calls[0].opcode, HOST_GET_PIN_COUNT);
  for (const RecordedCall& call : host.calls) {
    EXPECT_EQ(call.value, 0);
    EXPECT_EQ(call.ptr, 0);
    EXPECT_EQ(call.opt, 0.0f);
  }
  EXPECT_EQ(host.calls[0].index, 0);
  EXPECT_THAT(host.indicesOf(HOST_GET_PIN_BUFFER), ElementsAreArray(c.bufferPins));

  ASSERT_EQ(c.pins.size(), static_cast<size_t>(module.PinCount()));
  for (int32_t i = 0; i < module.PinCount(); ++i) {
    SCOPED_TRACE("pin " + std::to_string(i));
    SEPin* pin = module.Pin(i);
    ASSERT_NE(pin, nullptr);
    const PinExpect& want = c.pins[static_cast<size_t>(i)];
    // A bare pin has nothing to check beyond its missing module.
    if (want.kind == PinExpect::kUninitialised) {
      EXPECT_EQ(pin->Module(), nullptr);
      continue;
    }
    EXPECT_EQ(pin->Module(), &module);
    EXPECT_EQ(pin->Index(), i);
    EXPECT_EQ(pin->Status(), PS_STEADY);
    if (want.kind == PinExpect::kFromDescription) {
      EXPECT_EQ(pin->Datatype(), c.descriptions[static_cast<size_t>(want.description)].datatype);
      EXPECT_EQ(pin->ValuePtr(), &slots[static_cast<size_t>(want.description)]);
    } else {
      // The pin keeps its value in itself.
      EXPECT_EQ(pin->Datatype(), want.datatype);
      // An own value must lie inside the SEPin object itself.
      const char* value = static_cast<const char*>(pin->ValuePtr());
      const char* self = reinterpret_cast<const char*>(pin);
      EXPECT_TRUE(value >= self && value < self + sizeof(SEPin));
      // An own stream value holds the buffer the host handed out for that pin index.
      if (want.datatype == DT_STREAM) {
        intptr_t stream;
        std::memcpy(&stream, value, sizeof stream);
        EXPECT_EQ(stream, RecordingHost::BufferFor(i));
      }
    }
  }
  EXPECT_THAT(ReportCapture::expressions(), IsEmpty());
}

// Pins past the described ones copy the datatype of the final description asked, but only when it
// is repeatable and is either not UI or also process-side; the rest stay bare. A UI description
// without process-side makes no pin, yet the next description's pin still takes the next index
// (From(2) at pin 1).
INSTANTIATE_TEST_SUITE_P(
    Cases, FramePinCreation,
    ::testing::Values(PinCase{"EveryDescriptionMakesItsPin",
                              {{DT_STREAM}, {DT_WORD32_A}, {DT_STREAM}},
                              3,
                              {From(0), From(1), From(2)},
                              {0, 1, 2, 3, 2},
                              {}},
                      PinCase{"HostCountBelowDescriptions",
                              {{DT_STREAM}, {DT_STREAM}, {DT_STREAM}, {DT_STREAM}},
                              2,
                              {From(0), From(1)},
                              {0, 1, 2, 1},
                              {}},
                      PinCase{"UiDescriptionInTheMiddleMakesNoPin",
                              {{DT_STREAM}, {DT_STREAM, kUi}, {DT_BYTE}},
                              2,
                              {From(0), From(2)},
                              {0, 1, 2, 3, 2},
                              {}},
                      PinCase{"CountRunsOutAtASkippedDescription",
                              {{DT_STREAM}, {DT_STREAM, kUi}, {DT_STREAM, kRep}},
                              1,
                              {From(0)},
                              {0, 1, 0},
                              {}},
                      PinCase{"UiWithProcessSideMakesAPin",
                              {{DT_STREAM}, {DT_STREAM, kUi | kPs}, {DT_BYTE}},
                              3,
                              {From(0), From(1), From(2)},
                              {0, 1, 2, 3, 2},
                              {}},
                      PinCase{"RepeatableLastAddsStreamPins",
                              {{DT_WORD32_A}, {DT_STREAM, kRep}},
                              5,
                              {From(0), From(1), Own(DT_STREAM), Own(DT_STREAM), Own(DT_STREAM)},
                              {0, 1, 2, 1},
                              {2, 3, 4}},
                      PinCase{"RepeatableAfterSkippedDescriptionContinuesPinIndices",
                              {{DT_STREAM}, {DT_STREAM, kUi}, {DT_STREAM, kRep}},
                              4,
                              {From(0), From(2), Own(DT_STREAM), Own(DT_STREAM)},
                              {0, 1, 2, 3, 2},
                              {2, 3}},
                      PinCase{"RepeatableWordPinsAskNoBuffer",
                              {{DT_STREAM}, {DT_WORD16, kRep}},
                              3,
                              {From(0), From(1), Own(DT_WORD16)},
                              {0, 1, 2, 1},
                              {}},
                      PinCase{"RepeatableUiWithoutProcessSideAddsNone",
                              {{DT_STREAM}, {DT_STREAM, kRep | kUi}},
                              4,
                              {From(0), kUninit, kUninit, kUninit},
                              {0, 1, 2, 1},
                              {}},
                      PinCase{"RepeatableUiWithProcessSideAdds",
                              {{DT_STREAM}, {DT_STREAM, kRep | kUi | kPs}},
                              3,
                              {From(0), From(1), Own(DT_STREAM)},
                              {0, 1, 2, 1},
                              {2}},
                      PinCase{"RepeatableBeyondTheCountAddsNone",
                              {{DT_STREAM}, {DT_STREAM, kRep}},
                              1,
                              {From(0)},
                              {0, 1, 0},
                              {}},
                      PinCase{"ExtraPinsWithoutRepeatableStayUninitialised",
                              {{DT_STREAM}},
                              3,
                              {From(0), kUninit, kUninit},
                              {0, 1, 0},
                              {}},
                      PinCase{"NoDescriptions", {}, 2, {kUninit, kUninit}, {0, -1}, {}},
                      PinCase{"ZeroCount", {{DT_STREAM}, {DT_STREAM, kRep}}, 0, {}, {0, -1}, {}},
                      PinCase{
                          "NegativeCount", {{DT_STREAM}, {DT_STREAM, kRep}}, -3, {}, {0, -1}, {}}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return info.param.name; });

// Before Open there is no pin array. Pin reports "m_pins != 0" under the frame's source name and
// answers null.
TEST(FramePins, PinBeforeOpenReportsAndAnswersNull) {
  ReportCapture capture;
  RecordingHost host;
  TableModule module(&host, {Description(DT_STREAM, nullptr)});
  EXPECT_EQ(module.Pin(0), nullptr);
  ASSERT_EQ(ReportCapture::reports().size(), 1u);
  EXPECT_EQ(ReportCapture::reports()[0].expression, "m_pins != 0");
  EXPECT_EQ(ReportCapture::reports()[0].source, kSource);
}

// Pin 1 exists as a repeatable copy, but 2, -1 and 1000 each report once and answer null.
TEST(FramePins, PinOutsideTheArrayReportsAndAnswersNull) {
  ReportCapture capture;
  RecordingHost host;
  host.pinCount = 2;
  TableModule module(&host, {Description(DT_STREAM, nullptr, kRep)});
  module.Call(MOD_OPEN);
  for (int32_t index : {2, -1, 1000}) EXPECT_EQ(module.Pin(index), nullptr) << index;
  EXPECT_EQ(ReportCapture::reports().size(), 3u);
  EXPECT_NE(module.Pin(1), nullptr);
}

// The single repeatable description has no address, so every pin, pin 0 included, holds its own
// stream. The rebuild therefore asks a buffer for all four.
TEST(FramePins, SecondOpenRebuildsThePinArray) {
  RecordingHost host;
  host.pinCount = 2;
  TableModule module(&host, {Description(DT_STREAM, nullptr, kRep)});
  module.Call(MOD_OPEN);
  host.pinCount = 4;
  host.calls.clear();
  module.Call(MOD_OPEN);
  EXPECT_EQ(module.PinCount(), 4);
  EXPECT_THAT(host.indicesOf(HOST_GET_PIN_BUFFER), ElementsAre(0, 1, 2, 3));
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(module.Pin(i)->Index(), i);
  // A count of 0 on a later Open leaves no pins.
  host.pinCount = 0;
  module.Call(MOD_OPEN);
  EXPECT_EQ(module.PinCount(), 0);
}

// A player clears an instance from its audio thread by opening it again: with the pin count
// unchanged the array is kept (no allocation), and every pin starts afresh.
TEST(FramePins, SecondOpenWithTheSameCountKeepsTheArrayAndResetsThePins) {
  RecordingHost host;
  host.pinCount = 3;
  TableModule module(&host, {Description(DT_STREAM, nullptr, kRep)});
  module.Call(MOD_OPEN);
  // The address of pin 0 is kept to show the array survives the second Open.
  const SEPin* first = module.Pin(0);
  // A status other than steady on pin 1 shows the reset below is real.
  module.Pin(1)->ReceiveStatus(PS_STREAMING);
  ASSERT_EQ(module.Pin(1)->Status(), PS_STREAMING);
  module.Call(MOD_OPEN);
  EXPECT_EQ(module.Pin(0), first);
  EXPECT_EQ(module.PinCount(), 3);
  // Every pin, including the one set to streaming, is back to steady.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(module.Pin(i)->Status(), PS_STEADY) << i;
}

// A patch-stored input would break the rule, but Open builds its pin without reporting. The rule
// is checked only when the host asks for properties.
TEST(FramePins, OpenDoesNotCheckThePatchStoreRule) {
  ReportCapture capture;
  RecordingHost host;
  host.pinCount = 1;
  int32_t slot = 0;
  TableModule module(&host, {Description(DT_WORD32_A, &slot, IO_PATCH_STORE)});
  module.Call(MOD_OPEN);
  EXPECT_EQ(module.Pin(0)->ValuePtr(), &slot);
  EXPECT_THAT(ReportCapture::reports(), IsEmpty());
}

// --- Init -----------------------------------------------------------------------

struct InitCase {
  const char* name;
  int32_t datatype;
  // 0 means the datatype is unknown to the pin, so its value pointer stays null.
  int valueBytes;  // width of the pin's own value; 0: the pin has none
};

class FramePinInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(FramePinInit, WithoutValueAddressThePinHoldsItsOwnValue) {
  const InitCase& c = GetParam();
  RecordingHost host;
  TableModule module(&host);
  SEPin pin;
  // First as a stream, so that the own value holds a nonzero address.
  pin.Init(&module, 7, DT_STREAM, nullptr);
  // Drops the buffer question from the first Init so that only the second Init's calls are
  // checked.
  host.calls.clear();

  pin.Init(&module, 3, c.datatype, nullptr);
  EXPECT_EQ(pin.Module(), &module);
  EXPECT_EQ(pin.Index(), 3);
  EXPECT_EQ(pin.Datatype(), c.datatype);
  EXPECT_EQ(pin.Status(), PS_STEADY);
  // Unknown datatypes get no value and no host call.
  if (c.valueBytes == 0) {
    EXPECT_EQ(pin.ValuePtr(), nullptr);
    EXPECT_THAT(host.calls, IsEmpty());
    return;
  }
  ASSERT_NE(pin.ValuePtr(), nullptr);
  if (c.datatype == DT_STREAM) {
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, HOST_GET_PIN_BUFFER);
    EXPECT_EQ(host.calls[0].index, 3);
    EXPECT_EQ(host.calls[0].value, 0);
    EXPECT_EQ(host.calls[0].ptr, 0);
    // Re-initialising replaces pin 7's buffer with the one for index 3.
    EXPECT_EQ(*static_cast<intptr_t*>(pin.ValuePtr()), RecordingHost::BufferFor(3));
  } else {
    EXPECT_THAT(host.calls, IsEmpty());
    // Other datatypes are zeroed over their width, overwriting the address bytes left by the first
    // Init.
    std::vector<unsigned char> value(static_cast<size_t>(c.valueBytes));
    std::memcpy(value.data(), pin.ValuePtr(), value.size());
    EXPECT_THAT(value, ::testing::Each(0));
  }
}

// Once a value address is given, Init never asks the host, not even for a stream pin.
TEST_P(FramePinInit, WithValueAddressNoHostCallWhateverTheDatatype) {
  RecordingHost host;
  TableModule module(&host);
  float* member = nullptr;
  SEPin pin;
  pin.Init(&module, 5, GetParam().datatype, &member);
  EXPECT_EQ(pin.ValuePtr(), &member);
  EXPECT_EQ(pin.Datatype(), GetParam().datatype);
  EXPECT_EQ(pin.Status(), PS_STEADY);
  EXPECT_THAT(host.calls, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Datatypes, FramePinInit,
    ::testing::Values(InitCase{"Word16", DT_WORD16, 2}, InitCase{"Byte", DT_BYTE, 1},
                      InitCase{"Stream", DT_STREAM, 4}, InitCase{"Word32A", DT_WORD32_A, 4},
                      InitCase{"Word32B", DT_WORD32_B, 4}, InitCase{"Unknown7", 7, 0},
                      InitCase{"UnknownMinus1", -1, 0}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return info.param.name; });

// --- Patch-store rule ---------------------------------------------------------------

struct PatchStoreCase {
  const char* name;
  int32_t flags;
  int32_t direction;
  // Whether the description breaks the patch-store rule.
  bool breaks;
};

class FramePatchStore : public ::testing::TestWithParam<PatchStoreCase> {};

// Each case's single description is asked for through MOD_GET_PIN_PROPERTIES, which is where the
// rule is checked.
TEST_P(FramePatchStore, IsCheckedOnEveryDescriptionTheHostAsksFor) {
  const PatchStoreCase& c = GetParam();
  ReportCapture capture;
  RecordingHost host;
  TableModule module(&host, {Description(DT_STREAM, nullptr, c.flags, c.direction)});
  SEPinProperties props{};
  // The description exists, so the answer is 1 whether or not the rule holds.
  EXPECT_EQ(module.Call(MOD_GET_PIN_PROPERTIES, 0, 0, &props), 1);
  if (!c.breaks) {
    EXPECT_THAT(ReportCapture::reports(), IsEmpty());
    return;
  }
  ASSERT_EQ(ReportCapture::reports().size(), 1u);
  EXPECT_EQ(ReportCapture::reports()[0].expression, kPatchStoreText);
  EXPECT_EQ(ReportCapture::reports()[0].source, kSource);
  EXPECT_EQ(ReportCapture::reports()[0].line, 80);
}

// The rule breaks only for a patch-stored description that is neither private nor UI, in any
// direction other than DR_OUT. That is why the odd direction 2 breaks it too.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, FramePatchStore,
    ::testing::Values(PatchStoreCase{"NotStored", 0, DR_IN, false},
                      PatchStoreCase{"StoredPrivate", IO_PATCH_STORE | IO_PRIVATE, DR_IN, false},
                      PatchStoreCase{"StoredOutput", IO_PATCH_STORE, DR_OUT, false},
                      PatchStoreCase{"StoredUi", IO_PATCH_STORE | IO_UI_COMMUNICATION, DR_IN,
                                     false},
                      PatchStoreCase{"StoredInput", IO_PATCH_STORE, DR_IN, true},
                      PatchStoreCase{"StoredInputOtherFlags",
                                     IO_PATCH_STORE | IO_REPEATABLE | IO_PROCESS_SIDE, DR_IN, true},
                      PatchStoreCase{"StoredOddDirection", IO_PATCH_STORE, 2, true}),
    [](const ::testing::TestParamInfo<PatchStoreCase>& info) { return info.param.name; });

// No description exists, so DescribePin fails and the answer is 0. The rule is still checked
// against the record the host passed in, which keeps its flags.
TEST(FramePatchStoreRule, AppliesToTheHostsRecordWhenNothingIsDescribed) {
  ReportCapture capture;
  RecordingHost host;
  TableModule module(&host);
  SEPinProperties props{};
  props.flags = IO_PATCH_STORE;
  props.direction = DR_IN;
  EXPECT_EQ(module.Call(MOD_GET_PIN_PROPERTIES, 4, 0, &props), 0);
  EXPECT_THAT(ReportCapture::expressions(), ElementsAre(kPatchStoreText));
  EXPECT_EQ(props.flags, IO_PATCH_STORE);
}

// --- Events ---------------------------------------------------------------------

class FrameEvents : public ::testing::Test {
 protected:
  // The clock is set to 77 so that events stamped 77 pass the time-stamp check. Logs and host
  // calls from Open are cleared so each test sees only its own.
  FrameEvents() {
    host.pinCount = 3;
    host.clock = 77;
    module.Call(MOD_OPEN);
    module.log().clear();
    host.calls.clear();
  }
  ReportCapture capture;
  RecordingHost host;
  // Declared after host and before module, so the slots exist when module's descriptions take
  // their addresses.
  std::vector<float*> slots = std::vector<float*>(3);
  TableModule module{&host,
                     {Description(DT_STREAM, &slots[0]), Description(DT_STREAM, &slots[1]),
                      Description(DT_STREAM, &slots[2])}};
};

TEST_F(FrameEvents, ValueEventPassesTimeStampValueAndSixteenBitExtra) {
  module.Deliver(Event(77, EV_VALUE, -123456, -2, 0));
  module.Deliver(Event(77, EV_VALUE, 5, 0x7fff, 0));
  EXPECT_THAT(module.log(), ElementsAre("OnValueEvent 77 -123456 -2", "OnValueEvent 77 5 32767"));
  // Each event asks the host for the sample clock once, to check its time stamp.
  EXPECT_THAT(host.opcodes(), ElementsAre(HOST_GET_SAMPLE_CLOCK, HOST_GET_SAMPLE_CLOCK));
  EXPECT_THAT(ReportCapture::reports(), IsEmpty());
}

struct StatusCase {
  const char* name;
  int32_t sent;
  // What the module's handler sees, which can differ from the status the pin keeps.
  int32_t seen;   // by OnPinStatusChange
  int32_t after;  // the pin's status afterwards
};

class FrameStatusEvents : public FrameEvents, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(FrameStatusEvents, ReachThePinAndTheModule) {
  const StatusCase& c = GetParam();
  // target 1 names pin 1. PS_ONCE is seen as once but leaves the pin steady, while the unknown 9
  // is kept as sent.
  module.Deliver(Event(77, EV_PIN_STATUS, c.sent, 0, 1));
  EXPECT_THAT(module.log(), ElementsAre("OnPinStatusChange 1 " + std::to_string(c.seen)));
  EXPECT_EQ(module.Pin(1)->Status(), c.after);
  EXPECT_EQ(module.Pin(0)->Status(), PS_STEADY);
  EXPECT_EQ(module.Pin(2)->Status(), PS_STEADY);
  EXPECT_THAT(host.opcodes(), ElementsAre(HOST_GET_SAMPLE_CLOCK));
  EXPECT_THAT(ReportCapture::reports(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FrameStatusEvents,
    ::testing::Values(StatusCase{"Once", PS_ONCE, PS_ONCE, PS_STEADY},
                      StatusCase{"Streaming", PS_STREAMING, PS_STREAMING, PS_STREAMING},
                      StatusCase{"Steady", PS_STEADY, PS_STEADY, PS_STEADY},
                      StatusCase{"Unknown9", 9, 9, 9}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// A call event carries a plain function address, so the test records its argument through globals.
SEModule_base* g_calledWith = nullptr;
int g_calls = 0;
void SE_CALL RecordCall(void* module) {
  g_calledWith = static_cast<SEModule_base*>(module);
  ++g_calls;
}

TEST_F(FrameEvents, CallEventCallsTheTargetWithTheModule) {
  // The globals are reset here so a previous run cannot satisfy the checks.
  g_calledWith = nullptr;
  g_calls = 0;
  // The target field carries the function's address as an integer.
  module.Deliver(Event(77, EV_CALL, 0, 0, reinterpret_cast<intptr_t>(&RecordCall)));
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_calledWith, static_cast<SEModule_base*>(&module));
  // The callee receives the same pointer as the record's instance field.
  EXPECT_EQ(static_cast<void*>(g_calledWith), module.Record()->instance);
}

TEST_F(FrameEvents, OtherKindsDoNothing) {
  // Unhandled kinds do nothing, yet each still asks for the clock: six events give six host calls.
  for (int32_t kind : {6, 1, 3, 20, 22, -1}) {
    module.Deliver(Event(77, kind, PS_ONCE, 1, 1));
  }
  EXPECT_THAT(module.log(), IsEmpty());
  EXPECT_EQ(host.CountCalls(HOST_GET_SAMPLE_CLOCK), 6u);
  EXPECT_EQ(host.calls.size(), 6u);
  EXPECT_THAT(ReportCapture::reports(), IsEmpty());
}

TEST_F(FrameEvents, WrongTimeStampIsReportedAndTheEventStillActs) {
  // Stamped 76 against a clock of 77: the check reports, and the value handler runs anyway.
  module.Deliver(Event(76, EV_VALUE, 1, 2, 0));
  ASSERT_EQ(ReportCapture::reports().size(), 1u);
  EXPECT_EQ(ReportCapture::reports()[0].expression, "e->time_stamp == SampleClock()");
  EXPECT_EQ(ReportCapture::reports()[0].source, kSource);
  EXPECT_THAT(module.log(), ElementsAre("OnValueEvent 76 1 2"));
}

TEST_F(FrameEvents, StatusForAPinOutsideTheArrayIsReportedAndIgnored) {
  // Targets past the array, negative or extreme each report once, and no pin's status changes.
  for (intptr_t target : {intptr_t{3}, intptr_t{-1}, intptr_t{1000}, intptr_t{INT32_MIN}}) {
    module.Deliver(Event(77, EV_PIN_STATUS, PS_STREAMING, 0, target));
  }
  EXPECT_EQ(ReportCapture::reports().size(), 4u);
  EXPECT_THAT(module.log(), IsEmpty());
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(module.Pin(i)->Status(), PS_STEADY);
}

TEST(FrameEventsUninitialised, StatusForAPinNoDescriptionReachedIsReportedAndIgnored) {
  ReportCapture capture;
  RecordingHost host;
  host.pinCount = 3;  // one description, no IO_REPEATABLE: pins 1 and 2 stay bare
  TableModule module(&host, {Description(DT_STREAM, nullptr)});
  module.Call(MOD_OPEN);
  module.log().clear();
  module.Deliver(Event(0, EV_PIN_STATUS, PS_ONCE, 0, 2));
  // A bare pin refuses to send. It answers 0, reports, and never calls the host.
  EXPECT_EQ(module.Pin(2)->SendStatus(0, PS_STREAMING), 0);
  // One report comes from the status event and one from SendStatus.
  EXPECT_THAT(ReportCapture::expressions(), ElementsAre("m_module != 0", "m_module != 0"));
  EXPECT_THAT(module.log(), IsEmpty());
  EXPECT_EQ(host.CountCalls(HOST_SET_PIN_STATUS), 0u);
}

TEST(FrameEventsBeforeOpen, StatusEventReportsMissingPins) {
  ReportCapture capture;
  RecordingHost host;
  TableModule module(&host, {Description(DT_STREAM, nullptr)});
  // Before Open, a status event reports the missing array and reaches no handler.
  module.Deliver(Event(0, EV_PIN_STATUS, PS_ONCE, 0, 0));
  EXPECT_THAT(ReportCapture::expressions(), ElementsAre("m_pins != 0"));
  EXPECT_THAT(module.log(), IsEmpty());
}

TEST(FrameSendStatus, ReportsToTheHostAndKeepsThePinsStatus) {
  RecordingHost host;
  host.pinCount = 2;
  TableModule module(&host, {Description(DT_STREAM, nullptr, kRep)});
  module.Call(MOD_OPEN);
  host.calls.clear();
  // The host gets the pin index as index, the status as value and the time stamp in the pointer
  // argument. The pin's own status stays steady.
  module.Pin(1)->SendStatus(-5, PS_ONCE);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].opcode, HOST_SET_PIN_STATUS);
  EXPECT_EQ(host.calls[0].index, 1);
  EXPECT_EQ(host.calls[0].value, PS_ONCE);
  EXPECT_EQ(static_cast<int32_t>(host.calls[0].ptr), -5);
  EXPECT_EQ(host.calls[0].opt, 0.0f);
  EXPECT_EQ(module.Pin(1)->Status(), PS_STEADY);
}

// --- Reporter -------------------------------------------------------------------

std::vector<std::string> g_seen;
// Joins the three report fields so that one string shows all of them.
void OtherReporter(const char* expression, const char* source, int line) {
  g_seen.push_back(std::string(expression) + "|" + source + "|" + std::to_string(line));
}

TEST(FrameReporter, ReplacesAndRestoresTheReporter) {
  g_seen.clear();
  // The reporter in force is kept so the test can put it back at the end.
  const SECheckReporter previous = SESetCheckReporter(&OtherReporter);
  SEReportFailedCheck("x != 0", "src", 12);
  EXPECT_THAT(g_seen, ElementsAre("x != 0|src|12"));
  // Null puts the default back and hands out the one it replaced.
  EXPECT_EQ(SESetCheckReporter(nullptr), &OtherReporter);
  // Putting the saved reporter back returns the default, which is neither null nor the test's own.
  const SECheckReporter defaultReporter = SESetCheckReporter(previous);
  EXPECT_NE(defaultReporter, nullptr);
  EXPECT_NE(defaultReporter, &OtherReporter);
  // Swapping reporters reports nothing, so only the one direct report was seen.
  EXPECT_EQ(g_seen.size(), 1u);
}

}  // namespace
}  // namespace vorbel::testing
