// What excites the string in a render: unit impulses, plucks (short seeded noise bursts)
// and notes (a pluck that also sets the pitch "p.str"), given on the command line or read
// from a small score file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "instrument/pitch.h"

namespace vorbel {

// A time as written: seconds ("1.5", "1.5s"), milliseconds ("250ms") or samples ("800smp").
struct TimeText {
  double value = 0.0;
  bool inSamples = false;
  double Seconds(double sampleRate) const { return inSamples ? value / sampleRate : value; }
  int64_t Sample(double sampleRate) const;
};
bool ParseTime(const std::string& text, TimeText* time);

struct Excitation {
  enum class Kind { kImpulse, kPluck };
  Kind kind = Kind::kPluck;
  TimeText time;
  double amplitude = 1.0;
  bool setsPitch = false;  // a note: "p.str" takes `pitch` from this excitation on
  PitchRequest request;    // the note's pitch as written: a note, Hz, volts or a stream value
  std::string pitchText;
  float pitch = 0.0f;  // the "p.str" value, once the plan has resolved (and tuned) the request
  std::string origin;  // where it was given, for messages ("--pluck 2", "phrase.score:3")
};

// "TIME[:AMP]" for --impulse and --pluck, "TIME:PITCH[:AMP]" for --note; without AMP the
// excitation takes `amplitude`. False plus one line in *error.
bool ParseExcitation(const std::string& text, Excitation::Kind kind, bool withPitch,
                     double amplitude, Excitation* excitation, std::string* error);

// The whole text of a score file, or of standard input for "-". False plus one line with
// the system's reason in *error.
bool ReadScoreText(const std::string& path, std::string* text, std::string* error);

// A score: one note per line, "TIME PITCH [AMP]"; blank lines are ignored, and "#" at a
// line's start or after white space starts a comment (so "C#3" is a note). A note without
// AMP takes `amplitude`. `name` names the score in messages and origins ("name:LINE").
// Appends the notes; false plus one line naming the line in *error. A line that is not
// text (binary data) is shown as a short printable excerpt.
bool ParseScore(const std::string& text, const std::string& name, double amplitude,
                std::vector<Excitation>* notes, std::string* error);

// ReadScoreText, then ParseScore; standard input is called "standard input".
bool ReadScore(const std::string& path, double amplitude, std::vector<Excitation>* notes,
               std::string* error);

// The text with every byte that is not printable ASCII (or part of a valid UTF-8
// character) shown as \xNN, cut after `most` bytes with "...".
std::string PrintableExcerpt(const std::string& text, size_t most);

// The samples an excitation adds to "in", starting at its time: a unit impulse scaled by
// the amplitude, or the pluck's burst of `pluckLength` samples of noise in [-amp, amp]
// drawn from `seed` (instrument/pluck.h: the same seed gives the same burst).
std::vector<float> ExcitationSamples(const Excitation& excitation, size_t pluckLength,
                                     uint32_t seed);

}  // namespace vorbel
