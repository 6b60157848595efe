// Pitches as players write them: note names, frequencies, volts and plain stream values;
// equal temperament around A4 = 440 Hz, and the names of the notes nearest a frequency.
// Everything here is plain arithmetic on its arguments (no state, no allocation except for
// the returned texts), so a real-time caller may use the numeric functions freely.
#pragma once

#include <string>
#include <string_view>

namespace vorbel {

constexpr double kConcertA = 440.0;  // A4 in Hz
constexpr int kMidiConcertA = 69;    // A4 as a MIDI note number
// The stream value of A4 on "p.str" and "p.pos", and the stream change of one octave.
constexpr double kStreamConcertA = 0.5;
constexpr double kStreamPerOctave = 0.1;
constexpr double kVoltsPerStreamUnit = 10.0;  // the host's scale: 1 V is the stream value 0.1

// What a pitch text asks for.
struct PitchRequest {
  enum class Kind {
    kNote,         // "A4", "C#3", "Eb4", "Bb-1": a note of equal temperament
    kFrequency,    // "220Hz", "220.5hz", "1.5kHz"
    kVolts,        // "3V": the host's volt scale, 1 V per octave ("3V" is the stream value 0.3)
    kStreamValue,  // "0.35": the stream value itself
  };
  Kind kind = Kind::kStreamValue;
  // kNote and kFrequency: the requested frequency in Hz (a note's equal-tempered one).
  double frequency = 0.0;
  // kNote: the MIDI note number (C-1 = 0, A4 = 69; may lie outside 0..127).
  int midiNote = 0;
  // kVolts and kStreamValue: the stream value as given (volts divided by ten).
  float streamValue = 0.0f;

  // Notes and frequencies ask for a sound; callers tune them (instrument/tuning.h). Volts and
  // stream values are taken raw, for those who want the model untouched.
  bool AsksForFrequency() const { return kind == Kind::kNote || kind == Kind::kFrequency; }
};

// Reads a whole text as one of the four forms above. Note names: a letter A-G in either
// case, then at most one '#' or 'b', then an octave from -1 to 9 ("B#9" and "Cb-1" are the
// extremes). Frequencies: a positive finite number with the suffix "Hz" or "kHz" (any case).
// Volts: a finite number with the suffix "V" or "v". Stream values: a finite number. Numbers
// are read the same in every locale; no blanks are allowed anywhere. False, with one line
// saying what is wrong in *error (if not null), for anything else, including a frequency or
// stream value that does not fit a float.
bool ParsePitchRequest(std::string_view text, PitchRequest* request, std::string* error = nullptr);

// The equal-tempered frequency of a MIDI note number in Hz; fractional numbers are allowed
// (pitch bend): 69 gives 440, 69.5 a quarter tone above.
double MidiNoteFrequency(double midiNote);
// The fractional MIDI note number of a frequency (Hz > 0): 440 gives 69.
double MidiNoteOfFrequency(double frequency);

// The nominal stream value of a MIDI note number: 0.5 + (note - 69) / 120, exactly as written.
double MidiNoteStreamValue(double midiNote);

// The stream value that the model maps to a frequency when nothing else in the loop adds
// delay (0.5 + log2(f / 440) / 10), and back. Requests in Hz should be tuned instead
// (instrument/tuning.h); these are the model's nominal scale.
double NominalStreamValue(double frequency);
double NominalFrequency(double streamValue);

// The note nearest a frequency, and how far the frequency lies from it.
struct NearestNote {
  int midiNote = 0;
  double cents = 0.0;  // frequency above (+) or below (-) the note, within [-50, 50]
  std::string name;    // "A4", "C#3" (sharps, octave after the letter)
};
// False for a frequency that is not finite and positive.
bool NearestNoteOf(double frequency, NearestNote* note);
// "A2", "A4 +25c", "C4 -4c" (cents rounded; omitted when they round to 0); "?" for a
// frequency that is not finite and positive.
std::string NoteNameOf(double frequency);
// "C4", "C#4", "A-1": the name of a MIDI note number.
std::string MidiNoteName(int midiNote);

}  // namespace vorbel
