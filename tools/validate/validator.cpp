/*
 * Checks a module library through a fixed series of check groups, each run in a child process by
 * RunIsolated so that a crash or hang fails only that group. ValidateModule runs the groups in
 * order, stopping early when the library does not load or its pin list never ends, and hands each
 * result to a callback as it arrives. FindGroup maps a key to the check names a group must report
 * and the function that produces them. Passed as --group, the same key lets ServeValidationGroup
 * rebuild that group in a child started as a program. Checks load the library through Subject and
 * report a verdict as a result or by throwing Failure, and they send facts such as the pin count
 * and stream input names back to the parent.
 */
#include "tools/validate/validator.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>

#include "host/host_instance.h"
#include "host/module_library.h"
#include "host/streams.h"
#include "tools/validate/alloc_counter.h"
#include "tools/validate/validator_render.h"

namespace vorbel {

namespace {

using validation::Layout;
using validation::Observations;
using validation::Plan;

// The sample rate set on every opened instance; the tail-cost check also derives its blocks per
// second from it.
constexpr float kRate = 44100.0f;
constexpr size_t kLength = 32768;  // samples of the processing checks
constexpr int kWarmUpCycles = 2;
constexpr int kCycles = 300;
constexpr int kInstancesAtOnce = 8;
constexpr int kReopens = 3;
// Upper bound on the pin indexes probed; a module that never refuses an index below it fails the
// pins check.
constexpr int32_t kMaxPins = 4096;
constexpr double kMaxTailRatio = 4.0;

// A check's verdict cut short: the message becomes the failure's detail.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

CheckResult Judge(std::string name, bool pass, std::string detail) {
  return CheckResult{std::move(name), pass, std::move(detail)};
}

// Wraps a single verdict for the checks that report one result and no facts.
ChildReport One(CheckResult result) {
  ChildReport report;
  report.results.push_back(std::move(result));
  return report;
}

// Several problems as one detail: "first; second; ...".
std::string Join(const std::vector<std::string>& parts, const char* separator = "; ") {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// A null text becomes the bare word (null), so it never reaches the std::string constructor; any
// other text is shown in quotes.
std::string Quoted(const char* text) {
  return text == nullptr ? std::string("(null)") : "\"" + std::string(text) + "\"";
}

// Always 0x followed by eight hex digits, so 16 bytes hold the result and its terminator.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The library under test, loaded inside a child process. Instances made here must be
// gone before it is.
class Subject {
 public:
  // A load failure throws, so every check that builds a Subject reports the loader's error text as
  // its failure detail.
  explicit Subject(const std::string& path) {
    std::string error;
    library_ = ModuleLibrary::Load(path, &error);
    if (!library_) throw Failure(error);
  }

  const ModuleLibrary& library() const { return *library_; }

  // A creation failure throws Failure with the host's error; withCallback false makes an instance
  // without a host callback, as the record check needs.
  std::unique_ptr<HostInstance> Make(bool withCallback = true) const {
    std::string error;
    std::unique_ptr<HostInstance> instance =
        HostInstance::Create(*library_, &error, 0, 1, withCallback);
    if (!instance) throw Failure(error);
    return instance;
  }

  // The sample rate is set before Open, the order every processing check relies on for an instance
  // that is ready to process.
  std::unique_ptr<HostInstance> MakeOpen() const {
    std::unique_ptr<HostInstance> instance = Make();
    instance->SetSampleRate(kRate);
    instance->Open();
    return instance;
  }

  // The pins of an opened instance, read once and kept by value.
  Layout ReadLayout() const {
    // A throwaway instance: only its layout leaves this function, and the instance is destroyed on
    // return.
    std::unique_ptr<HostInstance> probe = MakeOpen();
    return Layout::Of(*probe);
  }

 private:
  // Checks declare the Subject before any instance, and locals are destroyed in reverse order, so
  // every instance goes before the library it came from.
  std::unique_ptr<ModuleLibrary> library_;
};

// --- The library and its records -------------------------------------------------

ChildReport CheckExports(const std::string& path) {
  Subject subject(path);  // a load failure names the path and the missing export
  ChildReport report;
  // Added only after loading succeeded. ValidateModule stops after this group when the fact is
  // absent, as it is after a thrown load error or a crash.
  report.facts.emplace_back("loaded", "1");
  // Through a path object, so that Windows opens the UTF-8 path as wide text.
  std::ifstream file(std::filesystem::path(reinterpret_cast<const char8_t*>(path.c_str())),
                     std::ios::binary);
  // Reads the whole file; a file that cannot be opened gives an empty image and so a missing
  // marker.
  const std::string image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // sizeof counts the terminating NUL, so the ten bytes searched are the marker letters followed
  // by a zero byte.
  const bool marker = image.find(std::string("SE_MODULE", sizeof "SE_MODULE")) != std::string::npos;
  report.results.push_back(Judge("exports", marker,
                                 std::string("getModuleProperties and makeModule exported; ") +
                                     (marker ? "marker text \"SE_MODULE\" present"
                                             : "the marker text \"SE_MODULE\" is missing")));
  return report;
}

ChildReport CheckDescription(const std::string& path) {
  Subject subject(path);
  const GetModulePropertiesFn get = subject.library().getModuleProperties();
  std::vector<std::string> problems;
  SEModuleDescription d{};
  // For index 0 a module must answer 1 and fill in the description.
  const int32_t answer = get(0, &d);
  if (answer != 1) problems.push_back("index 0 answered " + std::to_string(answer) + ", not 1");
  if (d.frameVersion != kSEFrameVersion) {
    problems.push_back("frame version " + std::to_string(d.frameVersion) + ", not " +
                       std::to_string(kSEFrameVersion));
  }
  const std::pair<const char*, const char*> texts[] = {
      {"name", d.name}, {"id", d.id}, {"about", d.about}};
  for (const auto& [field, text] : texts) {
    if (text == nullptr) {
      problems.push_back(std::string("no ") + field);
    } else if (*text == '\0') {
      problems.push_back(std::string("empty ") + field);
    }
  }
  SEModuleDescription again{};
  get(0, &again);
  // Pointers are compared, not text, so a module that builds its strings anew on each query fails
  // even when the text is equal.
  if (again.name != d.name || again.id != d.id || again.about != d.about) {
    problems.push_back("a second query gave other text addresses");
  }
  if (!problems.empty()) return One(Judge("description", false, Join(problems)));
  // Reached only with no problems, so about is non-null and non-empty; lines are counted as
  // newlines plus one, so a text with one newline has 2 lines.
  return One(
      Judge("description", true,
            "name " + Quoted(d.name) + ", id " + Quoted(d.id) + ", frame version " +
                std::to_string(d.frameVersion) + ", about text of " +
                std::to_string(std::count(d.about, d.about + std::strlen(d.about), '\n') + 1) +
                " lines; the same texts on every query"));
}

ChildReport CheckRefusals(const std::string& path) {
  Subject subject(path);
  std::vector<std::string> problems;
  static const char kUntouched[] = "untouched";
  // Every field starts at a known value so any write shows: pointers are compared by address with
  // kUntouched, the host words with a fixed pattern, and the frame version starts at -1.
  for (int32_t index : {1, -1, 2, std::numeric_limits<int32_t>::max()}) {
    SEModuleDescription d;
    d.name = d.id = d.about = kUntouched;
    d.hostWords[0] = d.hostWords[1] = 0x5a5a5a5a;
    d.frameVersion = -1;
    const int32_t answer = subject.library().getModuleProperties()(index, &d);
    const std::string which = "getModuleProperties(" + std::to_string(index) + ")";
    if (answer != 0) problems.push_back(which + " answered " + std::to_string(answer));
    // Even a refusal must set the frame version, and nothing else.
    if (d.frameVersion != kSEFrameVersion)
      problems.push_back(which + " left the frame version unset");
    if (d.name != kUntouched || d.id != kUntouched || d.about != kUntouched ||
        d.hostWords[0] != 0x5a5a5a5a || d.hostWords[1] != 0x5a5a5a5a) {
      problems.push_back(which + " wrote more than the frame version");
    }
  }
  // Each pair is an index and a process type passed to makeModule; every one must be refused with
  // null.
  const std::pair<int32_t, int32_t> refused[] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}, {0, -1}};
  for (const auto& [index, type] : refused) {
    SEModuleRecord* record = subject.library().makeModule()(index, type, nullptr, nullptr);
    if (record != nullptr) {
      problems.push_back("makeModule(" + std::to_string(index) + ", " + std::to_string(type) +
                         ") made an instance");
      // An instance made by mistake is closed through its own dispatcher so that it is not left
      // open.
      record->dispatcherEntry(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
    }
  }
  if (!problems.empty()) return One(Judge("refusals", false, Join(problems)));
  return One(Judge("refusals", true,
                   "other module indexes answer 0 and write only the frame version; makeModule "
                   "refuses other indexes and process types"));
}

ChildReport CheckRecord(const std::string& path) {
  Subject subject(path);
  std::vector<std::string> problems;
  std::unique_ptr<HostInstance> a = subject.Make();
  std::unique_ptr<HostInstance> b = subject.Make();
  const SEModuleRecord& r = *a->record();
  if (r.magic != kSEMagic) problems.push_back("magic " + Hex(r.magic) + ", not " + Hex(kSEMagic));
  if (r.version != kSERecordVersion) problems.push_back("version " + std::to_string(r.version));
  // The record must hold the host handle it was given, which equals the HostInstance's own
  // address.
  if (r.hostHandle != a.get()) problems.push_back("the host handle was not kept");
  if (r.instance == nullptr) problems.push_back("no instance address");
  if (r.dispatcherEntry == nullptr || r.processEntry == nullptr || r.eventEntry == nullptr) {
    problems.push_back("an entry is missing");
  }
  // reserved1 and every word of reserved2 must be zero.
  bool reservedClear = r.reserved1 == 0;
  for (intptr_t word : r.reserved2) reservedClear = reservedClear && word == 0;
  if (!reservedClear) problems.push_back("reserved words are not zero");
  // Two live instances need distinct records and distinct instance pointers.
  if (b->record() == a->record() || b->record()->instance == r.instance) {
    problems.push_back("two instances share a record or an instance");
  }
  // b is destroyed before a, the reverse of creation. Then an instance without a host callback is
  // made and dropped; if it is refused, Failure ends the check.
  b.reset();
  a.reset();
  std::unique_ptr<HostInstance> silent = subject.Make(false);  // a null host callback
  silent.reset();
  if (!problems.empty()) return One(Judge("record", false, Join(problems)));
  return One(Judge("record", true,
                   "magic " + Hex(kSEMagic) +
                       ", version 1, host handle kept, three entries, reserved words zero; two "
                       "instances have two records; a null host callback is accepted"));
}

// A byte comparison with a value-initialised record, used to prove that a refusal wrote nothing
// into a zeroed record.
bool AllZero(const SEPinProperties& p) {
  const SEPinProperties zero{};
  return std::memcmp(&p, &zero, sizeof p) == 0;
}

ChildReport CheckPins(const std::string& path) {
  Subject subject(path);
  std::unique_ptr<HostInstance> instance = subject.Make();
  SEModuleRecord* record = instance->record();
  // A dispatcher answer of 0 means the index is refused, and that refusal ends the pin list.
  auto describe = [record](int32_t index, SEPinProperties* props) {
    return record->dispatcherEntry(record, MOD_GET_PIN_PROPERTIES, index, 0, props, 0.0f);
  };

  std::vector<std::string> problems;
  std::vector<SEPinProperties> pins;
  bool ended = false;
  // Pins are described from index 0 upward until the first refusal: a module with three pins
  // answers nonzero for 0 to 2 and 0 for 3, giving pins-end 3.
  for (int32_t index = 0; index < kMaxPins; ++index) {
    SEPinProperties props{};
    if (describe(index, &props) == 0) {
      ended = true;
      if (!AllZero(props))
        problems.push_back("the refusal that ends the list wrote into the record");
      break;
    }
    pins.push_back(props);
  }
  ChildReport report;
  if (!ended) {
    report.results.push_back(Judge(
        "pins", false,
        "the list of pin descriptions has no end within " + std::to_string(kMaxPins) + " indexes"));
    return report;
  }
  // ValidateModule runs no later group without this fact, which is why the no-end case returns
  // before it.
  report.facts.emplace_back("pins-end", std::to_string(pins.size()));
  SEPinProperties negative{};
  // Index -1 must be refused and must leave the record zeroed.
  if (describe(-1, &negative) != 0 || !AllZero(negative)) {
    problems.push_back("index -1 is described or written");
  }

  std::set<std::string> names;
  int inputs = 0;
  int outputs = 0;
  int streams = 0;
  for (size_t i = 0; i < pins.size(); ++i) {
    const SEPinProperties& p = pins[i];
    const std::string which = "pin " + std::to_string(i);
    if (p.name == nullptr || *p.name == '\0') {
      problems.push_back(which + " has no name");
    } else if (!names.insert(p.name).second) {
      problems.push_back(which + " repeats the name \"" + std::string(p.name) + "\"");
    }
    if (p.direction != DR_IN && p.direction != DR_OUT) {
      problems.push_back(which + " has direction " + std::to_string(p.direction));
    }
    switch (p.datatype) {
      case DT_WORD16:
      case DT_BYTE:
      case DT_STREAM:
      case DT_WORD32_A:
      case DT_WORD32_B:
        break;
      default:
        problems.push_back(which + " has datatype " + std::to_string(p.datatype));
    }
    // IO_PATCH_STORE is allowed only on a private pin, an output or a UI-communication pin; any
    // other pin carrying it fails.
    const bool patchStoreKept = (p.flags & IO_PATCH_STORE) == 0 || (p.flags & IO_PRIVATE) != 0 ||
                                p.direction == DR_OUT || (p.flags & IO_UI_COMMUNICATION) != 0;
    if (!patchStoreKept) problems.push_back(which + " breaks the patch-store rule");
    inputs += p.direction == DR_IN ? 1 : 0;
    outputs += p.direction == DR_OUT ? 1 : 0;
    streams += p.datatype == DT_STREAM ? 1 : 0;
    // Only stream inputs with a value address become targets of hostile input. The fact's value is
    // the pin index, a space and the name, such as 2 gain.
    if (p.datatype == DT_STREAM && p.direction == DR_IN && p.valueAddress != nullptr &&
        p.name != nullptr) {
      report.facts.emplace_back("input", std::to_string(i) + " " + p.name);
    }
  }
  if (!problems.empty()) {
    report.results.push_back(Judge("pins", false, Join(problems)));
  } else {
    report.results.push_back(
        Judge("pins", true,
              std::to_string(pins.size()) + " pins (" + std::to_string(inputs) + " in, " +
                  std::to_string(outputs) + " out, " + std::to_string(streams) +
                  " streams), the list ends with a refusal; names unique; datatypes and directions "
                  "known; patch-store rule kept"));
  }
  return report;
}

// --- Lifecycle ---------------------------------------------------------------------

std::string Unreleased(const alloc::Counts& counts, const char* per, int times) {
  // With a net of 150 over 300 cycles the text reads 150 of N heap allocations not released (0.5
  // per cycle); for a single run the per-part is left out.
  const int64_t net = counts.Net();
  std::string text = std::to_string(net) + " of " + std::to_string(counts.allocations) +
                     " heap allocations not released";
  if (times > 1) text += " (" + Fixed(static_cast<double>(net) / times, 1) + " per " + per + ")";
  return text;
}

ChildReport CheckOpenClose(const std::string& path, uint32_t seed) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  constexpr size_t kSamples = 64;
  // One stream set serves every cycle; each new instance is attached to it and processes 64
  // samples.
  StreamSet work = validation::BusyStreams(layout, kSamples, seed);
  auto cycle = [&] {
    std::unique_ptr<HostInstance> instance = subject.MakeOpen();
    work.Attach(*instance);
    instance->Process(0, static_cast<int32_t>(kSamples));
    instance->Close();
  };
  // The warm-up cycles run before counting starts, so allocations made only on first use and then
  // kept do not count as unreleased.
  for (int i = 0; i < kWarmUpCycles; ++i) cycle();
  const alloc::Counts start = alloc::Now();
  for (int i = 0; i < kCycles; ++i) cycle();
  // Only a positive net fails; a zero or negative net passes.
  const alloc::Counts counts = alloc::Read() - start;
  const std::string what = std::to_string(kCycles) + " cycles of make, open, process, close";
  if (counts.Net() > 0)
    return One(Judge("open-close", false, what + ": " + Unreleased(counts, "cycle", kCycles)));
  return One(Judge("open-close", true,
                   what + ": " + std::to_string(counts.allocations) +
                       " heap allocations (the validator's own included), all released"));
}

ChildReport CheckInstances(const std::string& path, uint32_t seed) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  constexpr size_t kSamples = 16384;
  const StreamSet inputs = validation::BusyStreams(layout, kSamples, seed + 1);
  // Each instance gets its own zeroed output set; all of them share the inputs and the random
  // plan.
  std::vector<StreamSet> outputs(kInstancesAtOnce, validation::ZeroStreams(layout, kSamples));
  std::mt19937 rng(seed + 2);
  const Plan plan = validation::RandomPlan(kSamples, rng);
  std::vector<int> closing(kInstancesAtOnce);
  for (int i = 0; i < kInstancesAtOnce; ++i) closing[static_cast<size_t>(i)] = i;
  // The closing order is a permutation of 0 to 7 from the seeded generator, so a given seed always
  // closes in the same order.
  std::shuffle(closing.begin(), closing.end(), rng);

  bool distinct = true;
  const alloc::Counts start = alloc::Now();
  {
    std::vector<std::unique_ptr<HostInstance>> instances;
    std::vector<HostInstance*> raw;
    std::set<SEModuleRecord*> records;
    for (int i = 0; i < kInstancesAtOnce; ++i) {
      instances.push_back(subject.MakeOpen());
      raw.push_back(instances.back().get());
      records.insert(raw.back()->record());
    }
    // Eight distinct record addresses are required; the set collapses any that are shared.
    distinct = records.size() == static_cast<size_t>(kInstancesAtOnce);
    validation::RenderGuarded(raw, layout, inputs, outputs, plan);
    for (int i : closing) instances[static_cast<size_t>(i)]->Close();
  }
  const alloc::Counts counts = alloc::Read() - start;

  std::vector<std::string> problems;
  if (!distinct) problems.push_back("instances share records");
  // Every instance is compared with instance 0, and only the first that differs is reported.
  for (int i = 1; i < kInstancesAtOnce; ++i) {
    const std::string difference =
        validation::CompareOutputs(layout, outputs[0], outputs[static_cast<size_t>(i)]);
    if (!difference.empty()) {
      problems.push_back("instance " + std::to_string(i) +
                         " differs from instance 0: " + difference);
      break;
    }
  }
  if (counts.Net() > 0) problems.push_back(Unreleased(counts, "instance", kInstancesAtOnce));
  if (!problems.empty()) return One(Judge("instances", false, Join(problems)));
  return One(Judge("instances", true,
                   std::to_string(kInstancesAtOnce) +
                       " instances open at once, processed block by block in turn and closed "
                       "in shuffled order: outputs agree, all allocations released"));
}

ChildReport CheckReopen(const std::string& path, uint32_t seed) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  constexpr size_t kSamples = 8192;
  const StreamSet inputs = validation::BusyStreams(layout, kSamples, seed + 3);
  // Streams from another seed put the instance into a sounding state before it is reopened.
  const StreamSet before = validation::BusyStreams(layout, kSamples, seed + 4);
  const Plan plan = validation::WholePlan(kSamples);

  std::unique_ptr<HostInstance> fresh = subject.MakeOpen();
  // The reference output: a fresh instance rendering the same inputs as one whole block.
  const StreamSet expected = validation::RenderOne(*fresh, layout, inputs, plan);
  fresh->Close();

  std::vector<StreamSet> scratch{validation::ZeroStreams(layout, kSamples)};
  std::vector<StreamSet> reopened{validation::ZeroStreams(layout, kSamples)};
  const alloc::Counts start = alloc::Now();
  {
    std::unique_ptr<HostInstance> instance = subject.MakeOpen();
    validation::RenderGuarded({instance.get()}, layout, before, scratch, plan);
    // Open is called three times on an instance that is already open, without Close; the render
    // after it must match the fresh reference, so Open has to reset all processing state.
    for (int i = 0; i < kReopens; ++i) instance->Open();
    validation::RenderGuarded({instance.get()}, layout, inputs, reopened, plan);
    instance->Close();
  }
  const alloc::Counts counts = alloc::Read() - start;

  std::vector<std::string> problems;
  const std::string difference = validation::CompareOutputs(layout, expected, reopened[0]);
  if (!difference.empty())
    problems.push_back("after the reopen the output differs from a fresh instance's: " +
                       difference);
  if (counts.Net() > 0) problems.push_back(Unreleased(counts, "reopen", kReopens));
  const std::string what =
      "an open, sounding instance reopened " + std::to_string(kReopens) + " times";
  if (!problems.empty()) return One(Judge("reopen", false, what + ": " + Join(problems)));
  return One(Judge("reopen", true,
                   what + ": its output then equals a fresh instance's; all allocations released"));
}

// --- Processing --------------------------------------------------------------------

std::string PlanSummary(const Plan& plan) {
  size_t blocks = 0;
  size_t empty = 0;
  int32_t smallest = std::numeric_limits<int32_t>::max();
  int32_t largest = 0;
  int32_t offset = 0;
  // Empty calls are counted apart and left out of the block sizes; with no non-empty block, the
  // smallest stays at the int32 maximum. Blocks of 0, 17 and 512 samples at offsets up to 40 give
  // 2 blocks of 17 to 512 samples at buffer offsets up to 40, 1 empty calls.
  for (const validation::Block& b : plan) {
    offset = std::max(offset, b.offset);
    if (b.count == 0) {
      ++empty;
      continue;
    }
    ++blocks;
    smallest = std::min(smallest, b.count);
    largest = std::max(largest, b.count);
  }
  return std::to_string(blocks) + " blocks of " + std::to_string(smallest) + " to " +
         std::to_string(largest) + " samples at buffer offsets up to " + std::to_string(offset) +
         ", " + std::to_string(empty) + " empty calls";
}

ChildReport CheckBlockSplit(const std::string& path, uint32_t seed) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  const StreamSet inputs = validation::BusyStreams(layout, kLength, seed + 5);
  std::mt19937 rng(seed + 6);
  const Plan plan = validation::RandomPlan(kLength, rng);

  // Two separate fresh instances render the same inputs, one as a single block and one by the
  // random plan; any bit that differs fails the check.
  std::unique_ptr<HostInstance> whole = subject.MakeOpen();
  const StreamSet expected =
      validation::RenderOne(*whole, layout, inputs, validation::WholePlan(kLength));
  std::unique_ptr<HostInstance> split = subject.MakeOpen();
  const StreamSet actual = validation::RenderOne(*split, layout, inputs, plan);

  const std::string difference = validation::CompareOutputs(layout, expected, actual);
  const std::string what = PlanSummary(plan);
  if (!difference.empty()) return One(Judge("block-split", false, what + ": " + difference));
  return One(Judge("block-split", true,
                   what + " give the output of one block of " + std::to_string(kLength) +
                       ", bit for bit (" +
                       std::to_string(validation::NonZeroOutputs(layout, expected)) +
                       " non-zero output samples)"));
}

ChildReport CheckIndependence(const std::string& path, uint32_t seed) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  const StreamSet inputs = validation::BusyStreams(layout, kLength, seed + 7);
  std::mt19937 rng(seed + 8);
  const Plan plan = validation::RandomPlan(kLength, rng);

  // The solo run uses the same random plan as the pair, so any difference comes only from sharing
  // the process with another instance.
  std::unique_ptr<HostInstance> solo = subject.MakeOpen();
  const StreamSet expected = validation::RenderOne(*solo, layout, inputs, plan);
  solo->Close();

  std::unique_ptr<HostInstance> a = subject.MakeOpen();
  std::unique_ptr<HostInstance> b = subject.MakeOpen();
  std::vector<StreamSet> outputs(2, validation::ZeroStreams(layout, kLength));
  validation::RenderGuarded({a.get(), b.get()}, layout, inputs, outputs, plan);

  // Stops at the first instance whose output differs from the solo output.
  for (size_t k = 0; k < outputs.size(); ++k) {
    const std::string difference = validation::CompareOutputs(layout, expected, outputs[k]);
    if (!difference.empty()) {
      return One(Judge("independence", false,
                       "two instances fed the same streams in turn: instance " + std::to_string(k) +
                           " differs from an instance that ran alone: " + difference));
    }
  }
  return One(Judge("independence", true,
                   "two instances fed the same streams block by block in turn agree bit for bit "
                   "with an instance that ran alone"));
}

ChildReport CheckRepeatable(const std::string& path, uint32_t seed) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  const StreamSet inputs = validation::BusyStreams(layout, kLength, seed + 9);
  const Plan plan = validation::WholePlan(kLength);
  // Each run has its own fresh instance, destroyed at the end of its iteration.
  StreamSet runs[2];
  for (StreamSet& run : runs) {
    std::unique_ptr<HostInstance> instance = subject.MakeOpen();
    run = validation::RenderOne(*instance, layout, inputs, plan);
  }
  const std::string difference = validation::CompareOutputs(layout, runs[0], runs[1]);
  if (!difference.empty())
    return One(Judge("repeatable", false, "the same render twice: " + difference));
  return One(Judge("repeatable", true, "the same render twice agrees bit for bit"));
}

// Names for the known host opcodes; null lets the caller show any other opcode by its number.
const char* HostOpcodeName(int32_t opcode) {
  switch (opcode) {
    case HOST_SET_PIN_STATUS:
      return "HOST_SET_PIN_STATUS";
    case HOST_GET_SAMPLE_CLOCK:
      return "HOST_GET_SAMPLE_CLOCK";
    case HOST_GET_PIN_BUFFER:
      return "HOST_GET_PIN_BUFFER";
    case HOST_GET_PIN_COUNT:
      return "HOST_GET_PIN_COUNT";
    case HOST_SET_PROCESS_FUNCTION:
      return "HOST_SET_PROCESS_FUNCTION";
    default:
      return nullptr;
  }
}

ChildReport CheckRealTime(const std::string& path, uint32_t seed) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  const StreamSet inputs = validation::BusyStreams(layout, kLength, seed + 10);
  std::mt19937 rng(seed + 11);
  const Plan plan = validation::RandomPlan(kLength, rng);
  std::unique_ptr<HostInstance> instance = subject.MakeOpen();
  // Calls recorded while the instance was made and opened are cleared, and only calls flagged as
  // during process are counted below.
  instance->ClearCalls();
  Observations seen;
  // The observations collect allocations, process calls, input changes and writes outside the
  // block while the random plan is rendered.
  validation::RenderOne(*instance, layout, inputs, plan, &seen);
  const std::string calls = std::to_string(seen.processCalls) + " process calls";

  ChildReport report;
  // The four results come in the order FindGroup lists for the real-time group; any of them
  // missing from this report would be added as failed by the runner.
  report.results.push_back(
      seen.allocations == 0
          ? Judge("no-alloc", true, "no heap allocation during " + calls)
          : Judge("no-alloc", false,
                  std::to_string(seen.allocations) + " heap allocations during " + calls));

  // Calls are counted per opcode and listed in opcode order: two HOST_GET_PIN_COUNT calls appear
  // as HOST_GET_PIN_COUNT x2, and an unnamed opcode appears as opcode and its number.
  std::map<int32_t, size_t> byOpcode;
  for (const HostCall& call : instance->calls()) {
    if (call.duringProcess) ++byOpcode[call.opcode];
  }
  if (byOpcode.empty()) {
    report.results.push_back(Judge("no-host-call", true, "no host call during " + calls));
  } else {
    std::vector<std::string> parts;
    for (const auto& [opcode, count] : byOpcode) {
      const char* name = HostOpcodeName(opcode);
      parts.push_back((name ? std::string(name) : "opcode " + std::to_string(opcode)) + " x" +
                      std::to_string(count));
    }
    report.results.push_back(
        Judge("no-host-call", false, "host calls during " + calls + ": " + Join(parts, ", ")));
  }

  report.results.push_back(
      seen.inputChanges == 0
          ? Judge("inputs-untouched", true, "every input buffer unchanged after each of " + calls)
          : Judge("inputs-untouched", false,
                  std::to_string(seen.inputChanges) +
                      " input buffers changed; first: " + seen.firstInputChange));
  report.results.push_back(
      seen.outsideWrites == 0
          ? Judge("outputs-in-range", true,
                  "nothing written outside the block's range of the output buffers in " + calls)
          : Judge(
                "outputs-in-range", false,
                std::to_string(seen.outsideWrites) +
                    " output buffers written outside the block; first: " + seen.firstOutsideWrite));
  return report;
}

// --- Hostile input -----------------------------------------------------------------

ChildReport CheckHostile(const std::string& path, uint32_t seed, int pin, const std::string& name) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  struct Hostile {
    float value;
    const char* label;
  };
  // Each value is tried on its own fresh instance, starting from the same busy streams.
  const Hostile values[] = {
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "+inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {1e30f, "1e30"},
      {-1e30f, "-1e30"},
      {1e-40f, "1e-40"},
      {-1e-40f, "-1e-40"},
      {-0.0f, "-0"},
  };
  constexpr size_t kCalm = 4096;
  constexpr size_t kHostile = 4096;
  constexpr size_t kAfter = 16384;
  constexpr size_t kJudged = 2048;  // the last samples, which must be finite to count as back
  // NaN, infinities and huge values may leave a module's state non-finite (a model whose
  // lines keep what they are given may), which the detail reports; subnormal numbers and -0
  // may not: outputs that stay non-finite after them fail the check.
  constexpr float kTiny = 1e-30f;
  // 24576 samples in all: 4096 busy, 4096 of the hostile value and 16384 of the pin's default,
  // rendered in 48 even blocks of 512.
  constexpr size_t kSamples = kCalm + kHostile + kAfter;
  const StreamSet busy = validation::BusyStreams(layout, kSamples, seed + 12);
  // The pin comes from a child's command line too, where anything can be written.
  if (pin < 0 || static_cast<size_t>(pin) >= layout.pins.size()) {
    throw Failure("the module has no pin " + std::to_string(pin));
  }
  const PinInfo& info = layout.pins[static_cast<size_t>(pin)];
  // After the hostile stretch the pin holds its default value, giving the module a calm input to
  // recover on.
  const float fallback = DefaultStreamValue(info);

  std::vector<std::string> stuck;
  bool brokenByTiny = false;  // a finite value of no size must never break a module
  for (const Hostile& h : values) {
    // A copy per value, so only the chosen pin differs from the shared busy streams.
    StreamSet inputs = busy;
    std::vector<float>& s = inputs[static_cast<size_t>(pin)];
    std::fill(s.begin() + kCalm, s.begin() + kCalm + kHostile, h.value);
    std::fill(s.begin() + kCalm + kHostile, s.end(), fallback);
    std::unique_ptr<HostInstance> instance = subject.MakeOpen();
    const StreamSet out =
        validation::RenderOne(*instance, layout, inputs, validation::EvenPlan(kSamples, 512));
    instance->Close();
    bool finite = true;
    // Only the last 2048 samples of each output are judged; non-finite samples during and just
    // after the hostile stretch are allowed.
    for (int o : layout.outputs) {
      const std::vector<float>& x = out[static_cast<size_t>(o)];
      finite = finite &&
               std::all_of(x.end() - kJudged, x.end(), [](float v) { return std::isfinite(v); });
    }
    if (!finite) {
      stuck.push_back(h.label);
      // Only values smaller than 1e-30 can fail the check: 1e-40, -1e-40 and -0 qualify, while the
      // comparison is false for NaN. Non-finite output after NaN, the infinities or 1e30 is only
      // listed.
      brokenByTiny = brokenByTiny || std::fabs(h.value) < kTiny;
    }
  }
  const std::string what = "NaN, +-inf, +-1e30, +-1e-40 and -0 for " + std::to_string(kHostile) +
                           " samples each, then the default: no crash; ";
  // The result is named hostile: plus the pin name, the name FindGroup expects for this group.
  return One(Judge("hostile:" + name, !brokenByTiny,
                   what + (stuck.empty() ? "outputs finite again after each"
                                         : "outputs stay non-finite after " + Join(stuck, ", "))));
}

// --- Cost of a decaying tail -----------------------------------------------------------

double Median(std::vector<double> values) {
  // Sorts only partly, on a copy; for an even count it takes the upper of the two middle values,
  // so 1, 2, 3, 4 gives 3, and an empty list gives 0.
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

ChildReport CheckTailCost(const std::string& path, uint32_t seed) {
  Subject subject(path);
  const Layout layout = subject.ReadLayout();
  // With no input nothing can excite the module, so the check passes.
  if (layout.inputs.empty()) return One(Judge("tail-cost", true, "no input to excite the module"));
  constexpr int32_t kBlock = 512;
  // 44100 / 512 is about 86.13 blocks per second. That gives 258 sounding blocks with the first 86
  // skipped and 2583 tail blocks with the last 430 measured, which start about 25 s into the
  // silence.
  constexpr double kSeconds = kRate / kBlock;  // blocks per second
  const int soundingBlocks = static_cast<int>(3 * kSeconds);
  const int soundingSkipped = static_cast<int>(1 * kSeconds);
  const int tailBlocks = static_cast<int>(30 * kSeconds);
  const int tailMeasured = static_cast<int>(5 * kSeconds);

  StreamSet work = validation::ZeroStreams(layout, kBlock);
  // Input 0 carries the excitation, and every other input holds its nominal value for the whole
  // run.
  for (size_t n = 1; n < layout.inputs.size(); ++n) {
    const int pin = layout.inputs[n];
    const float nominal = validation::NominalValue(layout.pins[static_cast<size_t>(pin)]);
    std::fill(work[static_cast<size_t>(pin)].begin(), work[static_cast<size_t>(pin)].end(),
              nominal);
  }
  std::vector<float>& excitation = work[static_cast<size_t>(layout.inputs[0])];
  std::unique_ptr<HostInstance> instance = subject.MakeOpen();
  // The buffers are attached once: each Process call reads the excitation from this same set and
  // writes its outputs into it, and the excitation is refilled before every block.
  work.Attach(*instance);

  std::mt19937 rng(seed + 13);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<double> sounding;
  std::vector<double> tail;
  size_t subnormal = 0;
  size_t nonFinite = 0;
  bool silentAtEnd = false;
  for (int b = 0; b < soundingBlocks + tailBlocks; ++b) {
    const bool isTail = b >= soundingBlocks;
    if (isTail) {
      std::fill(excitation.begin(), excitation.end(), 0.0f);
    } else {
      // Uniform noise between -0.5 and 0.5 while sounding, exact zeros in the tail.
      for (float& x : excitation) x = noise(rng);
    }
    const auto t0 = std::chrono::steady_clock::now();
    instance->Process(0, kBlock);
    const auto t1 = std::chrono::steady_clock::now();
    // Time per sample of one block: 10240 ns for a block of 512 is 20 ns per sample.
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / kBlock;
    if (!isTail && b >= soundingSkipped) sounding.push_back(ns);
    if (isTail && b >= soundingBlocks + tailBlocks - tailMeasured) {
      tail.push_back(ns);
      // Reset on each measured block, so after the loop it tells only whether the last block was
      // all zero; the subnormal and non-finite counts cover every measured block.
      silentAtEnd = true;
      for (int pin : layout.outputs) {
        for (float x : work[static_cast<size_t>(pin)]) {
          subnormal += std::fpclassify(x) == FP_SUBNORMAL ? 1 : 0;
          nonFinite += std::isfinite(x) ? 0 : 1;
          silentAtEnd = silentAtEnd && x == 0.0f;
        }
      }
    }
  }
  const double soundingCost = Median(sounding);
  const double tailCost = Median(tail);
  // A sounding cost of zero gives a ratio of 0, which passes; 20 ns sounding against 90 ns in the
  // tail gives 4.50, which fails.
  const double ratio = soundingCost > 0.0 ? tailCost / soundingCost : 0.0;
  std::string outputs =
      silentAtEnd ? "the outputs reach exact zero" : "the outputs have not reached zero";
  if (subnormal > 0) outputs += ", " + std::to_string(subnormal) + " subnormal output samples";
  if (nonFinite > 0) outputs += ", " + std::to_string(nonFinite) + " non-finite output samples";
  const std::string detail = "sounding " + Fixed(soundingCost, 1) + " ns/sample, decaying tail " +
                             Fixed(tailCost, 1) + " ns/sample after 25 s of silence: ratio " +
                             Fixed(ratio, 2) + " (at most " + Fixed(kMaxTailRatio, 0) + "); " +
                             outputs;
  return One(Judge("tail-cost", ratio <= kMaxTailRatio, detail));
}

// True when any fact has this key; the value is not looked at.
bool HasFact(const ChildReport& report, const std::string& key) {
  return std::any_of(report.facts.begin(), report.facts.end(),
                     [&](const auto& fact) { return fact.first == key; });
}

// A group of checks that runs in one child process, found by its key: the check's name
// for the groups of one check, "real-time" for the four real-time checks and
// "hostile:PIN:NAME" for the hostile input on one pin. A child started as a program names
// its group by the key.
struct Group {
  std::vector<std::string> names;
  std::function<ChildReport()> work;
};

constexpr char kHostilePrefix[] = "hostile:";

// Pin 2 named gain gives hostile:2:gain, which FindGroup parses back.
std::string HostileKey(int pin, const std::string& name) {
  return kHostilePrefix + std::to_string(pin) + ":" + name;
}

// Fills group and returns true for a known key, false otherwise. Parent and child build a group
// from the same key, path and seed, so both expect the same names. The work captures path and seed
// by value because it runs later, in a fork or in another process.
bool FindGroup(const std::string& key, const std::string& path, uint32_t seed, Group& group) {
  using Single = ChildReport (*)(const std::string&);
  using Seeded = ChildReport (*)(const std::string&, uint32_t);
  const std::pair<const char*, Single> singles[] = {
      {"exports", &CheckExports},   {"description", &CheckDescription},
      {"refusals", &CheckRefusals}, {"record", &CheckRecord},
      {"pins", &CheckPins},
  };
  const std::pair<const char*, Seeded> seeded[] = {
      {"open-close", &CheckOpenClose},
      {"instances", &CheckInstances},
      {"reopen", &CheckReopen},
      {"block-split", &CheckBlockSplit},
      {"independence", &CheckIndependence},
      {"repeatable", &CheckRepeatable},
      {"tail-cost", &CheckTailCost},
  };
  for (const auto& [name, check] : singles) {
    if (key == name) {
      group = Group{{name}, [path, check = check] { return check(path); }};
      return true;
    }
  }
  for (const auto& [name, check] : seeded) {
    if (key == name) {
      group = Group{{name}, [path, seed, check = check] { return check(path, seed); }};
      return true;
    }
  }
  if (key == "real-time") {
    group = Group{{"no-alloc", "no-host-call", "inputs-untouched", "outputs-in-range"},
                  [path, seed] { return CheckRealTime(path, seed); }};
    return true;
  }
  if (key.starts_with(kHostilePrefix)) {
    const char* const end = key.data() + key.size();
    int pin = 0;
    // Parses the pin number after the prefix; a colon must follow it, and everything after that
    // colon, further colons included, is the name. hostile:2:gain gives pin 2 and expects the
    // check hostile:gain, while hostile:x:gain, hostile:2 and hostile:-1:gain are refused.
    const auto [colon, error] = std::from_chars(key.data() + sizeof kHostilePrefix - 1, end, pin);
    if (error != std::errc() || colon == end || *colon != ':' || pin < 0) return false;
    const std::string name(colon + 1, end);
    group = Group{{kHostilePrefix + name},
                  [path, seed, pin, name] { return CheckHostile(path, seed, pin, name); }};
    return true;
  }
  return false;
}

}  // namespace

std::vector<CheckResult> ValidateModule(const ValidateOptions& options,
                                        const std::function<void(const CheckResult&)>& report) {
  // Every child gets the same path and seed, so each group's streams and plans depend only on the
  // seed.
  const std::string path = ModulePathOrDefault(options.modulePath);
  const uint32_t seed = options.seed;
  std::vector<CheckResult> all;
  // Runs one group in a child. The arguments repeat the module, seed and key, so a child started
  // as a program rebuilds the same group. Results are collected and handed to the callback in the
  // order received, and the child's report is returned for its facts.
  auto run = [&](const std::string& key) {
    Group group;
    // Here an unknown key can only come from this file's own calls, so it throws; in the child,
    // where it comes from the command line, it is reported instead.
    if (!FindGroup(key, path, seed, group)) throw std::logic_error("no group of checks " + key);
    const IsolatedWork isolated{
        group.names,
        group.work,
        {"validate", "--module", path, "--seed", std::to_string(seed), "--group", key}};
    ChildReport child = RunIsolated(isolated, options.timeoutSeconds);
    for (const CheckResult& result : child.results) {
      all.push_back(result);
      if (report) report(result);
    }
    return child;
  };

  // Nothing else can run without a library that loads and a pin list that ends.
  if (!HasFact(run("exports"), "loaded")) return all;
  run("description");
  run("refusals");
  run("record");
  const ChildReport pins = run("pins");
  // Without an ending pin list no later group runs, and the results so far are returned.
  if (!HasFact(pins, "pins-end")) return all;

  run("open-close");
  run("instances");
  run("reopen");
  run("block-split");
  run("independence");
  run("repeatable");
  run("real-time");
  // One hostile group per input fact, in the order the facts came: the value is split at its first
  // space, so the fact 2 gain runs key hostile:2:gain.
  for (const auto& [key, value] : pins.facts) {
    if (key != "input") continue;
    const size_t space = value.find(' ');
    run(HostileKey(std::stoi(value.substr(0, space)), value.substr(space + 1)));
  }
  run("tail-cost");
  return all;
}

// The child's side of one group: exit code 2 for an unknown key, otherwise whatever ServeAsChild
// returns after writing the report.
int ServeValidationGroup(const ValidateOptions& options, const std::string& key) {
  const std::string path = ModulePathOrDefault(options.modulePath);
  Group group;
  if (!FindGroup(key, path, options.seed, group)) {
    std::fprintf(stderr, "vorbel: no group of checks is called \"%s\"\n", key.c_str());
    return 2;
  }
  return ServeAsChild(group.names, group.work);
}

}  // namespace vorbel
