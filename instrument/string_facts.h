// Facts of the string model that the tools need beside the tuning, taken from the model's own
// arithmetic so that they never drift from it: the lengths it gives a string, and the shortest
// and longest whole string it plays. The tools reach the model only through here.
#pragma once

#include "module/string_dsp.h"

namespace vorbel {

// The whole string's and segment B's lengths in samples, as the model takes them.
inline StringLengths ModelLengths(float sampleRate, float pStr, float pPos, float fLpf) {
  return LengthsOf(sampleRate, pStr, pPos, fLpf);
}

inline constexpr double kShortestString = kMinFullLength;  // samples
inline constexpr double kLongestString = kMaxFullLength;

}  // namespace vorbel
