/*
 * Reads pitch texts by trying the forms in a fixed order: a plain number, then a Hz or kHz suffix,
 * then a V suffix, and a note name last. The three numeric forms share ReadNumber, so each accepts
 * the same number syntax. The remaining functions convert between MIDI note numbers, frequencies
 * and stream values with equal-temperament formulas around A4, through portable::Exp2 and
 * portable::Log2.
 */
#include "instrument/pitch.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "instrument/portable_math.h"

namespace vorbel {

namespace {

constexpr int kSemitonesPerOctave = 12;
constexpr double kCentsPerSemitone = 100.0;
// Twelve semitones per 0.1 of stream value is 120 per whole unit.
constexpr double kSemitonesPerStreamUnit = 120.0;  // 12 per octave, 0.1 per octave
constexpr int kLowestOctave = -1;                  // C-1 is MIDI note 0
constexpr int kHighestOctave = 9;
constexpr double kHertzPerKilohertz = 1000.0;
// Semitones above C of the letters A to G.
constexpr int kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};
constexpr const char* kSharpNames[kSemitonesPerOctave] = {"C",  "C#", "D",  "D#", "E",  "F",
                                                          "F#", "G",  "G#", "A",  "A#", "B"};

void SetError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// A finite number filling the whole text, read the same in every locale; an optional '+'.
bool ReadNumber(std::string_view text, double* value) {
  // The '+' is removed here because from_chars accepts none; a sign after it ("+-1") is refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;  // "+-1"
  }
  // After stripping, a second '+' ("++1") or nothing at all is refused.
  if (text.empty() || text.front() == '+') return false;
  double parsed = 0.0;
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
  // This libc++ (the wasm build's) reads no floating-point from_chars: strtod takes the same
  // texts once leading spaces and hexadecimal are refused, and WASI has only the "C" locale.
  const size_t digits = text.front() == '-' ? 1 : 0;
  // strtod would accept leading spaces and hexadecimal ("0x10", "-0x10"), which from_chars
  // refuses, so both are turned away to keep one syntax on every build.
  if (std::isspace(static_cast<unsigned char>(text.front())) ||
      (text.size() > digits + 1 && text[digits] == '0' &&
       (text[digits + 1] == 'x' || text[digits + 1] == 'X'))) {
    return false;
  }
  // The view need not end in a NUL, and strtod reads until one, so it works on a copy.
  const std::string copy(text);
  char* stop = nullptr;
  parsed = std::strtod(copy.c_str(), &stop);
  // The whole text must be consumed: "1.5x" stops at 'x' and is refused.
  if (stop != copy.c_str() + copy.size() || !std::isfinite(parsed)) return false;
#else
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, parsed);
  // An out-of-range text fails with an error status; "inf" and "nan" parse but fail the finiteness
  // test.
  if (status != std::errc() || stop != end || !std::isfinite(parsed)) return false;
#endif
  *value = parsed;
  return true;
}

// The suffix must be given in lower case, since only the text's characters are lowered before
// comparing.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  }
  return true;
}

// A float stream value from a double: false when it does not fit.
bool ToStreamValue(double value, float* stream) {
  const float rounded = static_cast<float>(value);
  if (!std::isfinite(rounded)) return false;
  *stream = rounded;
  return true;
}

bool ParseNote(std::string_view text, PitchRequest* request) {
  if (text.empty()) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'G') return false;
  int semitone = kLetterSemitone[letter - 'A'];
  size_t at = 1;
  // Only a lowercase 'b' is a flat: "bb4" is B flat, while "BB4" is refused because its second
  // letter is neither mark.
  if (at < text.size() && (text[at] == '#' || text[at] == 'b')) {
    semitone += text[at] == '#' ? 1 : -1;
    ++at;
  }
  const std::string_view octaveText = text.substr(at);
  int octave = 0;
  const char* end = octaveText.data() + octaveText.size();
  const auto [stop, status] = std::from_chars(octaveText.data(), end, octave);
  if (octaveText.empty() || status != std::errc() || stop != end || octave < kLowestOctave ||
      octave > kHighestOctave) {
    return false;
  }
  request->kind = PitchRequest::Kind::kNote;
  // A4 gives (4 + 1) * 12 + 9 = 69; the extremes are Cb-1 = -1 and B#9 = 132.
  request->midiNote = (octave - kLowestOctave) * kSemitonesPerOctave + semitone;
  request->frequency = MidiNoteFrequency(request->midiNote);
  return true;
}

}  // namespace

bool ParsePitchRequest(std::string_view text, PitchRequest* request, std::string* error) {
  // Built once for whichever error message is chosen below.
  const std::string quoted = "'" + std::string(text) + "'";
  PitchRequest result;
  double number = 0.0;
  // Plain numbers are tried first, so "0.35" is a stream value; the suffixed forms fail ReadNumber
  // and fall through.
  if (ReadNumber(text, &number)) {
    result.kind = PitchRequest::Kind::kStreamValue;
    if (!ToStreamValue(number, &result.streamValue)) {
      SetError(error, quoted + " is too large for a stream value");
      return false;
    }
  } else if (EndsWithIgnoringCase(text, "khz") || EndsWithIgnoringCase(text, "hz")) {
    // "khz" is tested first because every text ending in "khz" also ends in "hz": "1.5kHz" reads
    // "1.5" and becomes 1500.
    const bool kilo = EndsWithIgnoringCase(text, "khz");
    if (!ReadNumber(text.substr(0, text.size() - (kilo ? 3 : 2)), &number)) {
      SetError(error, quoted + " is not a frequency (a number before Hz, like 220Hz)");
      return false;
    }
    if (kilo) number *= kHertzPerKilohertz;
    // Also catches a kilohertz value that overflowed when multiplied, and "0Hz".
    if (!(number > 0.0) || !std::isfinite(number)) {
      SetError(error, quoted + " is not a frequency: it must be above 0 Hz");
      return false;
    }
    result.kind = PitchRequest::Kind::kFrequency;
    result.frequency = number;
  } else if (EndsWithIgnoringCase(text, "v")) {
    // "3V" becomes 3 / 10 = 0.3.
    if (!ReadNumber(text.substr(0, text.size() - 1), &number) ||
        !ToStreamValue(number / kVoltsPerStreamUnit, &result.streamValue)) {
      SetError(error, quoted + " is not a voltage (a number before V, like 3V)");
      return false;
    }
    result.kind = PitchRequest::Kind::kVolts;
  } else if (!ParseNote(text, &result)) {
    SetError(error, quoted +
                        " is not a pitch: write a note (A2, C#3, Eb4), a frequency (220Hz), "
                        "volts (3V) or a stream value (0.3)");
    return false;
  }
  *request = result;
  return true;
}

double MidiNoteFrequency(double midiNote) {
  // 81 is one octave above 69 and gives 880 Hz.
  return kConcertA * portable::Exp2((midiNote - kMidiConcertA) / kSemitonesPerOctave);
}

double MidiNoteOfFrequency(double frequency) {
  return kMidiConcertA + kSemitonesPerOctave * portable::Log2(frequency / kConcertA);
}

double MidiNoteStreamValue(double midiNote) {
  // Middle C, 60, gives 0.5 - 9 / 120 = 0.425.
  return kStreamConcertA + (midiNote - kMidiConcertA) / kSemitonesPerStreamUnit;
}

double NominalStreamValue(double frequency) {
  // 220 Hz is one octave below 440 and gives 0.5 - 0.1 = 0.4.
  return kStreamConcertA + kStreamPerOctave * portable::Log2(frequency / kConcertA);
}

double NominalFrequency(double streamValue) {
  return kConcertA * portable::Exp2((streamValue - kStreamConcertA) / kStreamPerOctave);
}

std::string MidiNoteName(int midiNote) {
  // The double remainder keeps the index in 0..11 for negative notes: -1 gives index 11 and octave
  // (-1 - 11) / 12 - 1 = -2, "B-2".
  const int index = ((midiNote % kSemitonesPerOctave) + kSemitonesPerOctave) % kSemitonesPerOctave;
  const int octave = (midiNote - index) / kSemitonesPerOctave + kLowestOctave;
  return std::string(kSharpNames[index]) + std::to_string(octave);
}

bool NearestNoteOf(double frequency, NearestNote* note) {
  if (!(frequency > 0.0) || !std::isfinite(frequency)) return false;
  const double midi = MidiNoteOfFrequency(frequency);
  // floor(x + 0.5) rounds halves upward, so cents lie in [-50, 50).
  const double nearest = std::floor(midi + 0.5);
  // Checked before the cast so that converting to int stays defined.
  if (!(std::fabs(nearest) < std::numeric_limits<int>::max() / 2)) return false;
  note->midiNote = static_cast<int>(nearest);
  note->cents = (midi - nearest) * kCentsPerSemitone;
  note->name = MidiNoteName(note->midiNote);
  return true;
}

std::string NoteNameOf(double frequency) {
  NearestNote note;
  if (!NearestNoteOf(frequency, &note)) return "?";
  // 452 Hz is note 69.466, nearest 69, 46.6 cents, giving "A4 +47c"; a negative count carries its
  // own '-', hence only a space before it.
  const long cents = std::lround(note.cents);
  if (cents == 0) return note.name;
  return note.name + (cents > 0 ? " +" : " ") + std::to_string(cents) + "c";
}

}  // namespace vorbel
