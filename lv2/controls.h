// Arithmetic of the DAW plugin's controls: the pitch scale, holding a value inside its port's
// range, and the ramp a moved control follows across a block. Double precision from stored
// floats, rounded once.
#pragma once

#include <cmath>
#include <cstdint>

#include "instrument/pitch.h"
#include "lv2/ports.h"

namespace vorbel::lv2 {

// The stream value of a pitch in Hz on the model's scale (0.1 per octave, 440 Hz at 0.5).
inline float PitchValue(double hz) { return static_cast<float>(NominalStreamValue(hz)); }

// The frequency in Hz of a stream value on that scale.
inline double PitchHz(float value) { return NominalFrequency(value); }

// A port value held inside the port's range; NaN gives `fallback` (the last good value).
inline float HoldInRange(const ControlPort& port, float value, float fallback) {
  if (std::isnan(value)) return fallback;
  if (value < port.minimum) return port.minimum;
  if (value > port.maximum) return port.maximum;
  return value;
}

}  // namespace vorbel::lv2
