// The model's arithmetic does not depend on the floating-point settings of the host's thread.
// A module library runs with the SSE control register (MXCSR) its host left: flush-to-zero,
// denormals-are-zero and the rounding mode would change results wherever subnormals or ties
// meet the model (README, "vorbel on Windows", lists where). HostFpGuard, held by the process
// entry for the whole call, clears FTZ and DAZ and selects round-to-nearest, leaves the
// exception masks alone, and restores the host's control bits on return (adding the status
// flags the call raised). It writes the register only when the host's setting differs.
// The model uses no x87 instruction (its exp2 and cos are its own, module/exact_math.h), so the
// x87 control word does not reach it.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#define VORBEL_FP_SSE_GUARD 1
#else
#define VORBEL_FP_SSE_GUARD 0
#endif

namespace vorbel {

// MXCSR fields.
constexpr uint32_t kMxcsrStatusFlags = 0x003f;  // sticky exception flags IE DE ZE OE UE PE
constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040;
constexpr uint32_t kMxcsrRounding = 0x6000;  // 00 = to nearest
constexpr uint32_t kMxcsrFlushToZero = 0x8000;

#if VORBEL_FP_SSE_GUARD
inline uint32_t ReadMxcsr() {
  uint32_t value;
  asm volatile("stmxcsr %0" : "=m"(value) : : "memory");
  return value;
}
// The memory clobber keeps the compiler from moving the model's loads and stores across it.
inline void WriteMxcsr(uint32_t value) { asm volatile("ldmxcsr %0" : : "m"(value) : "memory"); }
#endif

// Held for one process call: FTZ and DAZ off, round to nearest. The host's settings come back
// when it goes out of scope.
class HostFpGuard {
 public:
  HostFpGuard() {
#if VORBEL_FP_SSE_GUARD
    host_ = ReadMxcsr();
    const uint32_t wanted = host_ & ~(kMxcsrFlushToZero | kMxcsrDenormalsAreZero | kMxcsrRounding);
    changed_ = wanted != host_;
    if (changed_) WriteMxcsr(wanted);
#endif
  }
  ~HostFpGuard() {
#if VORBEL_FP_SSE_GUARD
    if (changed_) WriteMxcsr(host_ | (ReadMxcsr() & kMxcsrStatusFlags));
#endif
  }
  HostFpGuard(const HostFpGuard&) = delete;
  HostFpGuard& operator=(const HostFpGuard&) = delete;

 private:
#if VORBEL_FP_SSE_GUARD
  uint32_t host_ = 0;
  bool changed_ = false;
#endif
};

}  // namespace vorbel
