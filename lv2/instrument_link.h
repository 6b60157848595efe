// Where the plugin meets the shared instrument code (instrument/): a MIDI note's frequency,
// the in-tune "p.str" for a frequency given the other controls, and the pluck's noise burst.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "instrument/pitch.h"
#include "instrument/pluck.h"
#include "instrument/tuning.h"
#include "lv2/ports.h"

namespace vorbel::lv2 {

// The level of a note struck at full velocity: the render tool's pluck level.
inline constexpr double kFullVelocityLevel = 0.4;

inline double NoteHz(int note) { return MidiNoteFrequency(note); }

// The "p.str" at which the string sounds `hz` at this rate, with the other controls at
// `controls` (stream values in pin order; controls[0], "p.str" itself, is not read).
// Allocates nothing and makes no system call: run() calls it when the pitch moves.
inline float InTunePitch(double hz, float sampleRate, const float* controls) {
  StringSettings settings;
  for (int c = 1; c < kControlCount; ++c) {
    SetStringSetting(&settings, kControls[c].pin, controls[c]);  // positions do not tune
  }
  return TunePitch(hz, sampleRate, settings).pStr;
}

}  // namespace vorbel::lv2
