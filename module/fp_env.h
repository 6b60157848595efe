// The model's arithmetic does not depend on the floating-point settings of the host's thread.
// A module library runs with the floating-point control register its host left:
// flush-to-zero, denormals-are-zero and the rounding mode would change results wherever
// subnormals or ties meet the model (README, "vorbel on Windows", lists where). HostFpGuard,
// held by the process entry for the whole call, selects round-to-nearest without any flushing
// and restores the host's control bits on return. It writes the register only when the host's
// setting differs.
// - x86: the SSE control register (MXCSR). FTZ and DAZ cleared, rounding to nearest; the
//   exception masks stay; the status flags the call raised are added to the host's.
// - aarch64: the FPCR. FZ (flush-to-zero, inputs and results), FIZ and AH (flush inputs,
//   alternate handling: newer cores), NEP and DN (default NaN) cleared, RMode to nearest; the
//   trap enables stay. The status flags live in the FPSR, which the guard leaves alone.
// - wasm32: nothing to guard: WebAssembly always rounds to nearest and never flushes.
// The model uses no x87 instruction (its exp2 and cos are its own, module/exact_math.h), so the
// x87 control word does not reach it.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#define VORBEL_FP_GUARD 1
#define VORBEL_FP_GUARD_MXCSR 1
#elif defined(__aarch64__)
#define VORBEL_FP_GUARD 1
#define VORBEL_FP_GUARD_FPCR 1
#elif defined(__wasm__)
#define VORBEL_FP_GUARD 0
#else
#error "no floating-point guard for this target: module/fp_env.h needs one"
#endif

namespace vorbel {

#if defined(VORBEL_FP_GUARD_MXCSR)

using FpControl = uint32_t;

// MXCSR fields.
constexpr FpControl kFpStatusFlags = 0x003f;  // sticky exception flags IE DE ZE OE UE PE
constexpr FpControl kFpDenormalsAreZero = 0x0040;
constexpr FpControl kFpRounding = 0x6000;  // 00 = to nearest
constexpr FpControl kFpRoundDown = 0x2000;
constexpr FpControl kFpRoundUp = 0x4000;
constexpr FpControl kFpRoundTowardZero = 0x6000;
constexpr FpControl kFpFlushToZero = 0x8000;
// What the guard clears.
constexpr FpControl kFpModelClears = kFpFlushToZero | kFpDenormalsAreZero | kFpRounding;

inline FpControl ReadFpControl() {
  FpControl value;
  asm volatile("stmxcsr %0" : "=m"(value) : : "memory");
  return value;
}
// The memory clobber keeps the compiler from moving the model's loads and stores across it.
inline void WriteFpControl(FpControl value) {
  asm volatile("ldmxcsr %0" : : "m"(value) : "memory");
}

#elif defined(VORBEL_FP_GUARD_FPCR)

using FpControl = uint64_t;

// FPCR fields.
constexpr FpControl kFpStatusFlags = 0;              // in the FPSR, not here
constexpr FpControl kFpFlushInputs = 1u << 0;        // FIZ (FEAT_AFP; reads as 0 where absent)
constexpr FpControl kFpAlternateHandling = 1u << 1;  // AH (FEAT_AFP)
constexpr FpControl kFpNoElementPreserve = 1u << 2;  // NEP (FEAT_AFP)
constexpr FpControl kFpRounding = 3u << 22;          // RMode, 00 = to nearest
constexpr FpControl kFpRoundUp = 1u << 22;
constexpr FpControl kFpRoundDown = 2u << 22;
constexpr FpControl kFpRoundTowardZero = 3u << 22;
constexpr FpControl kFpFlushToZero = 1u << 24;  // FZ: subnormal inputs and results to zero
constexpr FpControl kFpDefaultNaN = 1u << 25;   // DN
// FZ flushes inputs as well, so it stands for DAZ here.
constexpr FpControl kFpDenormalsAreZero = kFpFlushToZero;
// What the guard clears.
constexpr FpControl kFpModelClears = kFpFlushInputs | kFpAlternateHandling | kFpNoElementPreserve |
                                     kFpRounding | kFpFlushToZero | kFpDefaultNaN;

inline FpControl ReadFpControl() {
  FpControl value;
  asm volatile("mrs %0, fpcr" : "=r"(value) : : "memory");
  return value;
}
// The memory clobber keeps the compiler from moving the model's loads and stores across it.
inline void WriteFpControl(FpControl value) {
  asm volatile("msr fpcr, %0" : : "r"(value) : "memory");
}

#endif

// Held for one process call: no flushing, round to nearest. The host's settings come back
// when it goes out of scope.
class HostFpGuard {
 public:
  HostFpGuard() {
#if VORBEL_FP_GUARD
    host_ = ReadFpControl();
    const FpControl wanted = host_ & ~kFpModelClears;
    changed_ = wanted != host_;
    if (changed_) WriteFpControl(wanted);
#endif
  }
  ~HostFpGuard() {
#if VORBEL_FP_GUARD
    if (changed_) WriteFpControl(host_ | (ReadFpControl() & kFpStatusFlags));
#endif
  }
  HostFpGuard(const HostFpGuard&) = delete;
  HostFpGuard& operator=(const HostFpGuard&) = delete;

 private:
#if VORBEL_FP_GUARD
  FpControl host_ = 0;
  bool changed_ = false;
#endif
};

}  // namespace vorbel
