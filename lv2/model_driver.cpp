#include "lv2/model_driver.h"

#include <cmath>
#include <cstring>

// The module library's own entry point, linked in rather than loaded: the same code a host
// reaches through the library's export.
extern "C" SEModuleRecord* SE_CALL makeModule(int32_t index, int32_t processType,
                                              HostCallback hostCallback, void* hostHandle);

namespace vorbel::lv2 {

namespace {

constexpr int32_t kModuleIndex = 0;
constexpr int32_t kProcessType = 1;

// The pin names the plugin's port table was written for, in pin order.
constexpr const char* kOuterPins[] = {"in", "out1", "out2"};

}  // namespace

std::unique_ptr<ModelDriver> ModelDriver::Create(double sampleRate) {
  if (!std::isfinite(sampleRate) || !(sampleRate > 0.0) ||
      !std::isfinite(static_cast<float>(sampleRate))) {
    return nullptr;
  }
  std::unique_ptr<ModelDriver> driver(new ModelDriver());
  driver->record_ = makeModule(kModuleIndex, kProcessType, &ModelDriver::Callback, driver.get());
  if (driver->record_ == nullptr) return nullptr;
  SEModuleRecord* record = driver->record_;
  record->dispatcherEntry(record, MOD_SET_SAMPLE_RATE, 0, 0, nullptr,
                          static_cast<float>(sampleRate));

  // Every pin where the port table expects it, and nothing more.
  for (int32_t pin = 0; pin <= kPinCount; ++pin) {
    SEPinProperties props{};
    const bool described =
        record->dispatcherEntry(record, MOD_GET_PIN_PROPERTIES, pin, 0, &props, 0.0f) != 0;
    if (pin == kPinCount) {
      if (described) return nullptr;
      break;
    }
    const char* expected = pin == kPinIn     ? kOuterPins[0]
                           : pin == kPinOut1 ? kOuterPins[1]
                           : pin == kPinOut2 ? kOuterPins[2]
                                             : kControls[pin - kPinFirstControl].pin;
    if (!described || props.name == nullptr || std::strcmp(props.name, expected) != 0 ||
        props.datatype != DT_STREAM || props.valueAddress == nullptr) {
      return nullptr;
    }
    driver->valueAddress_[pin] = props.valueAddress;
  }
  return driver;
}

ModelDriver::~ModelDriver() {
  if (record_ != nullptr) record_->dispatcherEntry(record_, MOD_CLOSE, 0, 0, nullptr, 0.0f);
}

void ModelDriver::Open() {
  clock_ = 0;
  record_->dispatcherEntry(record_, MOD_OPEN, 0, 0, nullptr, 0.0f);
  open_ = true;
}

void ModelDriver::Process(float* const* streams, int32_t count) {
  for (int32_t pin = 0; pin < kPinCount; ++pin) {
    *static_cast<float**>(valueAddress_[pin]) = streams[pin];
  }
  record_->processEntry(record_->instance, 0, count);
  // The clock wraps the way a 32-bit host counter does.
  clock_ = static_cast<int32_t>(static_cast<uint32_t>(clock_) + static_cast<uint32_t>(count));
}

intptr_t SE_CALL ModelDriver::Callback(SEModuleRecord* record, int32_t opcode, int32_t, int32_t,
                                       void*, float) {
  if (record == nullptr || record->hostHandle == nullptr) return 0;
  const auto* driver = static_cast<const ModelDriver*>(record->hostHandle);
  switch (opcode) {
    case HOST_GET_PIN_COUNT:
      return kPinCount;
    case HOST_GET_SAMPLE_CLOCK:
      return driver->clock_;
    default:
      // Pin statuses and the process function need no answer; every pin has its own value
      // address, so the module asks for no host buffer.
      return 0;
  }
}

}  // namespace vorbel::lv2
