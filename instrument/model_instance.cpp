/*
 * Builds one model instance by calling the supplied makeModule with this object as host handle,
 * sets the sample rate, then checks each pin through the dispatcher and keeps its value address.
 * Process writes the caller's stream pointers into those addresses, runs the process entry and
 * advances a sample clock. The static Callback reports that clock and the pin count back to the
 * module. Open resets the clock, and the destructor sends MOD_CLOSE whenever a record was made.
 */
#include "instrument/model_instance.h"

#include <cmath>
#include <cstring>
#include <new>

namespace vorbel {

namespace {

constexpr int32_t kModuleIndex = 0;
constexpr int32_t kProcessType = 1;

}  // namespace

std::unique_ptr<ModelInstance> ModelInstance::Create(MakeModuleFunction makeModule,
                                                     double sampleRate) {
  // The float test refuses a rate that is a finite double but not a finite float, since the
  // dispatcher receives the rate as a float.
  if (makeModule == nullptr || !std::isfinite(sampleRate) || !(sampleRate > 0.0) ||
      !std::isfinite(static_cast<float>(sampleRate))) {
    return nullptr;
  }
  std::unique_ptr<ModelInstance> instance(new (std::nothrow) ModelInstance());
  if (instance == nullptr) return nullptr;
  // Callback finds the instance again through record->hostHandle, so the pointer handed here must
  // stay valid as long as the record does; the unique_ptr keeps the object at one address.
  instance->record_ =
      makeModule(kModuleIndex, kProcessType, &ModelInstance::Callback, instance.get());
  // With no record the unique_ptr deletes the instance, and the destructor sends no MOD_CLOSE
  // because record_ is null.
  if (instance->record_ == nullptr) return nullptr;
  SEModuleRecord* record = instance->record_;
  record->dispatcherEntry(record, MOD_SET_SAMPLE_RATE, 0, 0, nullptr,
                          static_cast<float>(sampleRate));

  // Every pin where the players expect it, and nothing more.
  for (int32_t pin = 0; pin <= kModelPinCount; ++pin) {
    SEPinProperties props{};
    const bool described =
        record->dispatcherEntry(record, MOD_GET_PIN_PROPERTIES, pin, 0, &props, 0.0f) != 0;
    // The loop asks for one pin past the last: a module that describes it has more pins than the
    // players expect and is refused. Each return here destroys the instance, which closes the
    // module.
    if (pin == kModelPinCount) {
      if (described) return nullptr;
      break;
    }
    // The name must match the table entry exactly, in the same order, and the pin must be a stream
    // with an address Process can write to.
    if (!described || props.name == nullptr || std::strcmp(props.name, kModelPinNames[pin]) != 0 ||
        props.datatype != DT_STREAM || props.valueAddress == nullptr) {
      return nullptr;
    }
    // Process treats this address as a float** and stores the caller's buffer there on every call.
    instance->valueAddress_[pin] = props.valueAddress;
  }
  return instance;
}

ModelInstance::~ModelInstance() {
  if (record_ != nullptr) record_->dispatcherEntry(record_, MOD_CLOSE, 0, 0, nullptr, 0.0f);
}

void ModelInstance::Open() {
  clock_ = 0;
  record_->dispatcherEntry(record_, MOD_OPEN, 0, 0, nullptr, 0.0f);
  open_ = true;
}

// streams must hold kModelPinCount pointers, one per pin in pin order.
void ModelInstance::Process(float* const* streams, int32_t count) {
  for (int32_t pin = 0; pin < kModelPinCount; ++pin) {
    *static_cast<float**>(valueAddress_[pin]) = streams[pin];
  }
  // The clock advances only after processing, so HOST_GET_SAMPLE_CLOCK answers the frames
  // processed before this call while the module runs.
  record_->processEntry(record_->instance, 0, count);
  // The clock wraps the way a 32-bit host counter does.
  clock_ = static_cast<int32_t>(static_cast<uint32_t>(clock_) + static_cast<uint32_t>(count));
}

intptr_t SE_CALL ModelInstance::Callback(SEModuleRecord* record, int32_t opcode, int32_t, int32_t,
                                         void*, float) {
  if (record == nullptr || record->hostHandle == nullptr) return 0;
  // Only read access is needed: the callback answers from clock_ and changes nothing.
  const auto* instance = static_cast<const ModelInstance*>(record->hostHandle);
  switch (opcode) {
    case HOST_GET_PIN_COUNT:
      return kModelPinCount;
    case HOST_GET_SAMPLE_CLOCK:
      return instance->clock_;
    default:
      // Pin statuses and the process function need no answer; every pin has its own value
      // address, so the module asks for no host buffer.
      return 0;
  }
}

}  // namespace vorbel
