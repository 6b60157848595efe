// What each of vorbel's input pins does, in words, its unit and its useful range: the one
// home of these facts outside the module, for `vorbel info`, the render tool's checks of
// values given on the command line, and the instrument's and the LV2 ports' ranges (tests hold
// those to it).
#pragma once

#include <string>
#include <vector>

namespace vorbel {

struct PinGuide {
  const char* name;
  const char* does;  // what it does, in a few words
  const char* unit;  // how its stream value reads
  // The useful stream values; pitch pins take theirs from the string's lengths instead.
  double low;
  double high;
  bool pitch;  // "p.str" and "p.pos": 0.1 per octave, the range depends on the rate
};

// The guide for vorbel's pins, in the module's order.
const std::vector<PinGuide>& PinGuides();
// Null for a pin the guide does not know.
const PinGuide* FindPinGuide(const std::string& name);

// The useful stream values of a pin at a sample rate: for the pitch pins, those whose
// length lies within the string's 2 to 8191 samples.
struct ValueRange {
  double low;
  double high;
  bool Holds(double value) const { return value >= low && value <= high; }
};
ValueRange UsefulRange(const PinGuide& guide, double sampleRate);

// The relation between the stream values the module sees and the volts a host shows.
constexpr double kVoltsPerStreamValue = 10.0;

// Why a plain number lies outside a pin's useful range, and what was likely meant: "p.str 3
// is a stream value, 30 V, above the useful 0.0337 to 0.965; for 3 V write 3V or 0.3".
std::string OutOfRangeReason(const PinGuide& guide, double value, double sampleRate,
                             bool writtenAsVolts);

}  // namespace vorbel
