// Where the plugin meets the shared instrument code: a MIDI note's frequency, the in-tune
// "p.str" for a frequency, and the pluck's noise burst.
//
// TEMPORARY SHIM until the shared instrument library is merged: nominal (untuned) pitch and a
// copy of the render tool's burst. Replace every body here with calls into instrument/.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include "lv2/controls.h"
#include "lv2/ports.h"

namespace vorbel::lv2 {

// The render tool's pluck: a burst of 4 ms of seeded noise.
inline constexpr double kPluckSeconds = 0.004;
// The level of a note struck at full velocity: the render tool's pluck level.
inline constexpr double kFullVelocityLevel = 0.4;

inline double NoteHz(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

// The "p.str" that sounds `hz` at this rate with the other controls at `controls` (stream
// values in pin order, controls[0] being "p.str" itself).
inline float InTunePitch(double hz, float sampleRate, const float* controls) {
  (void)sampleRate;
  (void)controls;
  return PitchValue(hz);
}

inline size_t PluckLength(double sampleRate) {
  const double frames = std::round(kPluckSeconds * sampleRate);
  return frames < 1.0 ? 1 : static_cast<size_t>(frames);
}

// Fills `burst` with the render tool's noise burst of this seed and amplitude. Allocates
// nothing: the generator lives on the stack.
inline void FillPluck(float* burst, size_t length, uint32_t seed, double amplitude) {
  std::mt19937 generator(seed);
  for (size_t i = 0; i < length; ++i) {
    const double unit = static_cast<double>(generator()) / 4294967295.0;
    burst[i] = static_cast<float>((2.0 * unit - 1.0) * amplitude);
  }
}

}  // namespace vorbel::lv2
