// One instance of the string model, driven through its binary record exactly as a host
// drives the module library: makeModule, the dispatcher, the process entry, and a host
// callback that answers the module.
#pragma once

#include <cstdint>
#include <memory>

#include "lv2/ports.h"
#include "se_sdk2/semodule_base.h"

namespace vorbel::lv2 {

class ModelDriver {
 public:
  // Null when the rate is not a positive finite number, the model makes no instance, or its
  // pins are not the ones this plugin was built for.
  static std::unique_ptr<ModelDriver> Create(double sampleRate);
  ~ModelDriver();  // MOD_CLOSE
  ModelDriver(const ModelDriver&) = delete;
  ModelDriver& operator=(const ModelDriver&) = delete;

  // MOD_OPEN: a silent string. The frame allocates its pin objects here: not for run().
  void Open();
  // Hands pin p the stream streams[p] and processes `count` frames from offset 0. Allocates
  // nothing and calls nothing but the model: the module makes no host call while processing.
  void Process(float* const* streams, int32_t count);

  SEModuleRecord* record() const { return record_; }
  bool open() const { return open_; }

 private:
  ModelDriver() = default;
  static intptr_t SE_CALL Callback(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   int32_t value, void* ptr, float opt);

  SEModuleRecord* record_ = nullptr;
  void* valueAddress_[kPinCount] = {};
  int32_t clock_ = 0;
  bool open_ = false;  // a host that runs before activating gets silence
};

}  // namespace vorbel::lv2
