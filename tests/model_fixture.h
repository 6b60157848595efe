// A white-box harness for the string model: one Module, opened by a minimal
// host, with one host-owned stream per pin.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "module/module.h"

namespace vorbel::testing {

enum Pin : int {
  kIn,
  kPStr,
  kPPos,
  kFPos,
  kIPos,
  kOPos,
  kFeed,
  kFLpf,
  kPeakF,
  kPeakQ,
  kPeakAmt,
  kOPos2,
  kOut1,
  kOut2,
};
constexpr int kInputPins = 12;

inline uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }

// Each pin's stream member of the model, in pin order.
using StreamMember = float* Module::*;
inline constexpr StreamMember kStreamMembers[kPinCount] = {
    &Module::m_in,      &Module::m_pStr,  &Module::m_pPos, &Module::m_fPos,  &Module::m_iPos,
    &Module::m_oPos,    &Module::m_feed,  &Module::m_fLpf, &Module::m_peakF, &Module::m_peakQ,
    &Module::m_peakAmt, &Module::m_oPos2, &Module::m_out1, &Module::m_out2};

// Every group's read and write positions lie inside the delay lines, and the groups write
// at one position.
inline bool PositionsInside(const Module& m) {
  for (int g = 0; g < kGroupCount; ++g) {
    if (m.m_writePos[g] < 0 || m.m_writePos[g] >= kLineLength) return false;
    if (m.m_writePos[g] != m.m_writePos[0]) return false;
    if (m.m_readNewer[g] < 0 || m.m_readNewer[g] >= kLineLength) return false;
    if (m.m_readOlder[g] < 0 || m.m_readOlder[g] >= kLineLength) return false;
  }
  return true;
}

struct PinValues {
  float v[kInputPins] = {};
};

class StringHarness {
 public:
  explicit StringHarness(float sampleRate = 44100.0f, int length = 256)
      : module_(new Module(&Callback, nullptr)), streams_(kPinCount) {
    module_->SetSampleRate(sampleRate);
    module_->Open();
    Resize(length);
  }
  ~StringHarness() { module_->Dispatch(MOD_CLOSE, 0, 0, nullptr, 0.0f); }

  Module& module() { return *module_; }
  std::vector<float>& stream(int pin) { return streams_[pin]; }
  int length() const { return static_cast<int>(streams_[0].size()); }

  void Resize(int length) {
    for (auto& s : streams_) s.assign(static_cast<size_t>(length), 0.0f);
  }
  // Holds every input pin at a constant over the whole stream.
  void Hold(const PinValues& values) {
    for (int p = 0; p < kInputPins; ++p) streams_[p].assign(streams_[p].size(), values.v[p]);
  }
  void Hold(int pin, float value) { streams_[pin].assign(streams_[pin].size(), value); }

  // Hands the module one stream per pin, ptrs[p] for pin p, as a host does before a
  // process call.
  void Bind(float* const* ptrs) {
    for (int p = 0; p < kPinCount; ++p) module_->*kStreamMembers[p] = ptrs[p];
  }
  // Hands the module the harness's own streams.
  void Bind() {
    float* ptrs[kPinCount];
    for (int p = 0; p < kPinCount; ++p) ptrs[p] = streams_[p].data();
    Bind(ptrs);
  }

  // Processes [offset, offset + count) of the streams in one call.
  void Process(int offset, int count) {
    Bind();
    module_->Record()->processEntry(module_->Record()->instance, offset, count);
  }
  void ProcessAll() { Process(0, length()); }

 private:
  static intptr_t Callback(SEModuleRecord*, int32_t opcode, int32_t, int32_t, void*, float) {
    return opcode == HOST_GET_PIN_COUNT ? kPinCount : 0;
  }

  Module* module_;
  std::vector<std::vector<float>> streams_;
};

}  // namespace vorbel::testing
