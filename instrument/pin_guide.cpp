/*
 * Keeps one table of guides, for "in" and the eleven controls, finds a guide by linear search on
 * its name, and turns a guide into a useful range at a sample rate. Pitch pins take that range
 * from the string's longest and shortest lengths rather than their table bounds. OutOfRangeReason
 * builds a one-line message from the range and, when the value was not written as volts, suggests
 * reading it as volts, or as hertz for a pitch pin, when that reading would lie in range.
 */
#include "instrument/pin_guide.h"

#include <cstdio>

#include "instrument/pitch.h"
#include "instrument/string_facts.h"

namespace vorbel {

namespace {

// "%.4g" keeps four significant digits: 440.0 prints "440", 1234567 prints "1.235e+06"; 32 bytes
// hold any such text.
std::string Number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.4g", value);
  return buffer;
}

}  // namespace

const std::vector<PinGuide>& PinGuides() {
  // A function-local static, built on the first call and shared afterwards; the pitch entries
  // carry 0 to 0 because UsefulRange never reads their bounds.
  static const std::vector<PinGuide> guides = {
      {"in", "audio that excites the string at i.pos", "audio, full scale 1", -1.0, 1.0, false},
      {"p.str", "pitch of the whole string", "0.1 per octave, 0.5 = 440 Hz", 0.0, 0.0, true},
      {"p.pos", "length of segment B (the junction's place), as a pitch",
       "0.1 per octave, 0.5 = 440 Hz", 0.0, 0.0, true},
      {"f.pos", "the junction: 0 one string, -1 two separate strings", "reflection", -1.0, 0.0,
       false},
      {"i.pos", "where in excites the string", "fraction of the length", 0.0, 1.0, false},
      {"o.pos", "where pickup 1 (out2) listens", "fraction of the length", 0.0, 1.0, false},
      {"feed", "gain per pass: 0 silent, near 1 rings long, above 1 grows", "gain", 0.0, 1.0,
       false},
      {"f.lpf", "damping: 1 bright and long, towards 0 dark and short", "lowpass coefficient", 0.0,
       1.0, false},
      {"peak.f", "frequency of the resonator in segment B", "fraction of the Nyquist frequency",
       0.0, 1.0, false},
      {"peak.q", "sharpness of that resonance (1 and above is unstable)", "pole radius", 0.0, 0.999,
       false},
      {"peak.amt", "how much of the resonator is mixed in", "mix", 0.0, 1.0, false},
      {"o.pos2", "where pickup 2 (out1) listens", "fraction of the length", 0.0, 1.0, false},
  };
  return guides;
}

const PinGuide* FindPinGuide(const std::string& name) {
  for (const PinGuide& guide : PinGuides()) {
    // The pointer refers into the static table and stays valid for the rest of the program.
    if (name == guide.name) return &guide;
  }
  return nullptr;
}

ValueRange UsefulRange(const PinGuide& guide, double sampleRate) {
  // The longest string gives the lowest frequency and so the low end; the shortest gives the high
  // end.
  if (!guide.pitch) return {guide.low, guide.high};
  // A length of L samples is half the period of sampleRate / (2 L) Hz.
  return {NominalStreamValue(sampleRate / (2.0 * kLongestString)),
          NominalStreamValue(sampleRate / (2.0 * kShortestString))};
}

std::string OutOfRangeReason(const PinGuide& guide, double value, double sampleRate,
                             bool writtenAsVolts) {
  const ValueRange range = UsefulRange(guide, sampleRate);
  std::string reason = std::string(guide.name) + " " + Number(value) + " is a stream value, " +
                       Number(value * kVoltsPerStreamValue) + " V, " +
                       (value > range.high ? "above" : "below") + " the useful " +
                       Number(range.low) + " to " + Number(range.high);
  // The rate is printed truncated to whole hertz.
  if (guide.pitch)
    reason += " at a rate of " + std::to_string(static_cast<long>(sampleRate)) + " Hz";
  // A host shows ten volts per stream unit, so p.str 3 read as 3 V is the stream value 0.3; if
  // that lies in range, the message suggests "3V" or "0.3".
  const double asVolts = value / kVoltsPerStreamValue;
  if (!writtenAsVolts && range.Holds(asVolts)) {
    reason += "; for " + Number(value) + " V write " + Number(value) + "V or " + Number(asVolts);
  } else if (!writtenAsVolts && guide.pitch && value > 0.0 &&
             range.Holds(NominalStreamValue(value))) {
    // Read as hertz, p.str 220 is NominalStreamValue(220) = 0.4; value > 0 comes first because the
    // logarithm needs a positive frequency.
    reason += "; for " + Number(value) + " Hz write " + Number(value) + "Hz";
  }
  return reason;
}

}  // namespace vorbel
