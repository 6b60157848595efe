// Tuning: the "p.str" stream value at which the string sounds at a requested frequency.
//
// "p.str" sets the string's full length to half the period of 440 * 2^(10 v - 5) Hz, the
// fundamental the string would have if nothing else in its loop took time. Other things do:
// the damping lowpass on segment B (more as "f.lpf" falls), the peak resonator, the linear
// interpolation of the fractional delays, and the junction, which with "f.pos" near -1 cuts
// the string in two. So a string set to the nominal value sounds flat, increasingly so as it
// rises. The functions here model the whole loop as the module runs it (the float lengths of
// its tracking, both segments, the junction's scattering, both filters, "feed") and solve for
// the resonance itself: the complex pole of the loop, whose angle is the pitch a listener
// hears and whose radius says how fast it dies.
//
// Which resonance is "the pitch": the loop's lowest resonance above 0 Hz.
// - Junction open or partly open ("f.pos" above -0.5; the pluck and resonant presets): the
//   whole string's fundamental.
// - Junction nearly closed ("f.pos" -0.5 or below; the two-strings preset): the two segments
//   ring as strings of their own, and segment B is the one the excitation and both pickups
//   sit on. "p.str" moves segment B only once the full length is shorter than segment B's own
//   length from "p.pos" (segment A is then one sample long): requests at or above the pitch of
//   segment B alone therefore tune segment B, heard directly. Below that pitch "p.str" can move
//   only segment A, so the lowest resonance is segment A's: it is put in tune, but it reaches the
//   pickups only through the nearly closed junction, far below segment B, which keeps sounding
//   at the pitch of "p.pos". The result says so (Tuning::faint), for callers to warn.
//
// Every result is the same float on every build: the arithmetic is IEEE double with no
// contraction (SSE2 on x86, as the project's toolchains set it, never the x87 unit), the few
// transcendental functions are the library's own (not the C library's, whose last bits differ
// between platforms), and the floating-point environment is set to the defaults for the duration of
// each call and restored afterwards.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorbel {

// The input pins that shape the loop, as stream values. Defaults: the module's own defaults.
struct StringSettings {
  float pPos = 0.4f;     // segment B's length, as a pitch
  float fLpf = 0.0f;     // damping: 1 passes, towards 0 darker and shorter
  float fPos = 0.0f;     // junction: 0 open, -1 closed
  float feed = 0.0f;     // the gain of every tap: loss per pass
  float peakF = 0.5f;    // the peak resonator's frequency (1 = Nyquist)
  float peakQ = 0.5f;    // its pole radius
  float peakAmt = 0.0f;  // how much of it segment B's end hears
};

// Sets the field of the pin named `pin` ("p.pos", "f.lpf", "f.pos", "feed", "peak.f", "peak.q",
// "peak.amt"); false, changing nothing, for any other name (pins that do not shape the loop).
bool SetStringSetting(StringSettings* settings, std::string_view pin, float value);

// A resonance of the loop as the model predicts it.
struct Resonance {
  double frequency = 0.0;  // Hz; 0 when there is none (a silent or broken loop)
  // The pole's radius per sample: below 1 it dies away, 1 or above it grows.
  double radius = 0.0;
  // Periods of `frequency` in which it falls by 60 dB; infinity when it does not fall.
  double periodsTo60dB = 0.0;
};

// A sound that falls by 60 dB within this many of its periods "dies within a few periods":
// it is heard as a click or a thump with a colour rather than as a note.
constexpr double kFewPeriods = 10.0;
inline bool DiesWithinFewPeriods(const Resonance& resonance) {
  return !(resonance.periodsTo60dB > kFewPeriods);
}

struct Tuning {
  enum class Range {
    kPlayable,  // in tune as requested
    kAbove,     // higher than the string can play: pStr gives its highest note
    kBelow,     // lower than the longest string can play: pStr gives its lowest note
    kSilent,    // the loop has no resonance (for example "f.lpf" 0 or "feed" 0): pStr is
                // the nominal value
  };
  enum class Segment {
    kWholeString,  // the junction passes: both segments ring as one string
    kSegmentB,     // junction nearly closed: segment B, heard directly
    kSegmentA,     // junction nearly closed: segment A, heard only through the junction
  };

  float pStr = 0.0f;  // the value to set on "p.str"
  Range range = Range::kSilent;
  Segment segment = Segment::kWholeString;
  bool faint = false;  // the tuned resonance reaches the pickups only through the junction
  // What the model predicts at pStr. kPlayable: within 0.01 cent of the request for every note
  // that rings. A note that dies within a few periods near the peak resonator's own frequency
  // can miss (the two resonances merge there); `cents` always says by how much.
  Resonance resonance;
  double cents = 0.0;  // resonance.frequency relative to the request, in cents
};

// The "p.str" value at which the loop's lowest resonance lies at `frequency` (Hz), for a module
// running at `sampleRate` with the other pins at `settings`. Outside the playable range, the
// nearest playable value. A frequency that is not finite and positive, or settings that are not
// finite, give kSilent with pStr 0.5. Never throws; allocates nothing. Cost: some tens of
// microseconds; a few milliseconds for requests above the top or with "f.lpf" near 0, where it
// searches for the top (a real-time caller may prefer a table of its notes, made when the settings
// change).
Tuning TunePitch(double frequency, float sampleRate, const StringSettings& settings);

// What the model predicts for a given "p.str" value: the resonance that TunePitch tunes.
Resonance ResonanceAt(float pStr, float sampleRate, const StringSettings& settings);

// The notes the string can play with these settings at this rate.
struct PlayableRange {
  enum class Limit {
    kMinimumLength,  // higher notes would need a full length below its 2-sample minimum
    kSegmentB,       // segment B is shorter than one sample ("p.pos" too high): nothing plays
    kSilent,         // the loop has no resonance at all
  };
  Limit limit = Limit::kSilent;
  double lowest = 0.0;  // Hz: the tuned resonance of the longest string (8191 samples)
  // Hz: the highest tuned resonance, that of the shortest string (2 samples) unless damping so
  // heavy that short strings have none moves it down.
  double highest = 0.0;
  // Hz: the highest tuned resonance that does not die within a few periods; 0 when none rings.
  double highestRinging = 0.0;
  // Hz: the lowest resonance heard directly; above `lowest` when the junction is nearly closed
  // (segment B alone at the length "p.pos" gives it), equal to it otherwise.
  double lowestDirect = 0.0;
  // The lowest and highest equal-tempered notes within [lowest, highest] (MIDI numbers);
  // highestNote < lowestNote when there are none.
  int lowestNote = 0;
  int highestNote = -1;
};
PlayableRange PlayableRangeOf(float sampleRate, const StringSettings& settings);

}  // namespace vorbel
