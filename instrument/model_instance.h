// One instance of the string model, driven through its binary record exactly as a host drives
// the module library: makeModule, the dispatcher, the process entry, and a host callback that
// answers the module. Players (the LV2 plugins, the render tool's instrument, a web page) hand
// it the module's makeModule, linked in or looked up in a loaded library.
#pragma once

#include <cstdint>
#include <memory>

#include "instrument/model_pins.h"
#include "se_sdk2/semodule_base.h"

namespace vorbel {

using MakeModuleFunction = SEModuleRecord*(SE_CALL*)(int32_t index, int32_t processType,
                                                     HostCallback hostCallback, void* hostHandle);

class ModelInstance {
 public:
  // Null when the rate is not a positive finite float, the model makes no instance, or its
  // pins are not the ones in instrument/model_pins.h.
  static std::unique_ptr<ModelInstance> Create(MakeModuleFunction makeModule, double sampleRate);
  ~ModelInstance();  // MOD_CLOSE
  ModelInstance(const ModelInstance&) = delete;
  ModelInstance& operator=(const ModelInstance&) = delete;

  // MOD_OPEN: a silent string with every line and filter cleared. The first open allocates the
  // frame's pin array; later opens reuse it, so a player may reopen from its audio thread.
  void Open();
  // Hands pin p the stream streams[p] and processes `count` frames from offset 0. Allocates
  // nothing and calls nothing but the model: the module makes no host call while processing.
  void Process(float* const* streams, int32_t count);

  SEModuleRecord* record() const { return record_; }
  bool open() const { return open_; }

 private:
  ModelInstance() = default;
  static intptr_t SE_CALL Callback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt);

  SEModuleRecord* record_ = nullptr;
  void* valueAddress_[kModelPinCount] = {};
  int32_t clock_ = 0;
  bool open_ = false;  // a player that processes before opening gets silence
};

}  // namespace vorbel
