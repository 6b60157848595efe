// Pure arithmetic of the string model, apart from the frame. Every formula is
// evaluated in double precision from stored 32-bit values and rounded to float
// once, where its result is stored; the callers keep that rounding point.
#pragma once

#include <cstdint>

#include "module/exact_math.h"
#include "module/lanes.h"

namespace vorbel {

constexpr int32_t kLineLength = 8192;
constexpr int32_t kLineMask = kLineLength - 1;
constexpr int32_t kLineCount = 6;
constexpr int32_t kTapCount = 8;
constexpr int32_t kGroupCount = 6;

constexpr float kLenFactorSlope = 0.02f;  // segment B shortens by up to 2 %
constexpr float kLenFactorBase = 0.98f;
constexpr float kFlushOffset = 1e-18f;  // add and subtract: tiny values become 0
constexpr float kPi = 3.14159274f;      // pi rounded to float, 0x40490fdb
constexpr double kMinFullLength = 2.0;
constexpr double kMaxFullLength = 8191.0;

// A watched input has changed when it is ordered-unequal to its copy; a NaN on
// either side counts as unchanged.
inline bool Changed(float value, float last) { return value < last || value > last; }

// Half the period in samples of the pitch v (0.1 per octave, 0.5 = 440 Hz):
// (sampleRate / (440 2^(10 v - 5))) / 2 with the power of two correctly rounded, so every
// build stores the same length.
inline float PitchLength(float sampleRate, float v) {
  return HalfPeriodToFloat(sampleRate, 10.0 * static_cast<double>(v) - 5.0);
}

// The lengths in samples of the whole string and of segment B for "p.str", "p.pos"
// and "f.lpf". The whole is held in [2, 8191]; segment B shortens by up to 2 % as
// "f.lpf" falls and stays at least one sample below the whole, with no lower bound.
struct StringLengths {
  float full;
  float segmentB;
};

// The same from the pitch lengths of "p.str" and "p.pos", already found.
inline StringLengths LengthsFrom(float strLength, float posLength, float fLpf) {
  float full = strLength;
  if (!(full >= kMinFullLength)) {
    full = static_cast<float>(kMinFullLength);
  } else if (full > kMaxFullLength) {
    full = static_cast<float>(kMaxFullLength);
  }
  float b = posLength;
  b = static_cast<float>((static_cast<double>(fLpf) * static_cast<double>(kLenFactorSlope) +
                          static_cast<double>(kLenFactorBase)) *
                         static_cast<double>(b));
  if (!(static_cast<double>(full) - 1.0 >= static_cast<double>(b))) {
    b = static_cast<float>(static_cast<double>(full) - 1.0);
  }
  return {full, b};
}

inline StringLengths LengthsOf(float sampleRate, float pStr, float pPos, float fLpf) {
  return LengthsFrom(PitchLength(sampleRate, pStr), PitchLength(sampleRate, pPos), fLpf);
}

// The damping coefficient for an "f.lpf" value: 1 - "f.lpf" held in [0, 1],
// NaN to 0.
inline float DampCoefficient(float fLpf) {
  float k = static_cast<float>(1.0 - static_cast<double>(fLpf));
  if (!(k >= 0.0f)) {
    k = 0.0f;
  } else if (k > 1.0f) {
    k = 1.0f;
  }
  return k;
}

// The junction coefficient for an "f.pos" value: held in [-1, 0], NaN to -1.
inline float JunctionCoefficient(float fPos) {
  float rho = fPos;
  if (!(rho >= -1.0f)) rho = -1.0f;
  if (rho > 0.0f) rho = 0.0f;
  return rho;
}

// Cosine of the resonator's angle for "peak.f" f, with pi as the stored float; the cosine is
// correctly rounded, as the power of two above.
inline float PeakCosine(float pi, float f) {
  return CosToFloat(static_cast<double>(pi) * static_cast<double>(f));
}

// The resonator's two feedback coefficients for its cosine and pole radius.
struct PeakPoles {
  float a1, a2;
};

inline PeakPoles PeakCoefficients(float cosine, float radius) {
  const double r = static_cast<double>(radius);
  return {static_cast<float>(2.0 * static_cast<double>(cosine) * r), static_cast<float>(-(r * r))};
}

// Truncation toward zero as a 32-bit integer. Lengths outside the int32 range
// (only reachable with absurd controls) and NaN give INT32_MIN, on every target (the
// rule of module/lanes.h); positions are reduced into the line anyway.
inline int32_t TruncateToInt(float x) { return TruncateToInt32(static_cast<double>(x)); }

struct DelayPair {
  int32_t whole;
  float fraction;
};

inline DelayPair SplitDelay(float x) {
  const int32_t whole = TruncateToInt(x);
  return {whole, static_cast<float>(static_cast<double>(x) - static_cast<double>(whole))};
}

// Adds and removes 1e-18: values below 2^-84 in magnitude become exactly 0,
// so a decaying string reaches zero instead of lingering as subnormals. Each
// step is one float addition, evaluated in float: the double sum rounded to
// float is the correctly rounded float sum, since double carries more than
// twice float's precision.
inline float Flush(float x) { return (x + kFlushOffset) - kFlushOffset; }

}  // namespace vorbel
