/*
 * Turns command-line text and score files into Excitation records, and excitations into the
 * samples they add. ParseTime and ParsePitch read the single fields, and ParseExcitation reads one
 * colon-separated excitation through them. ReadScore rewrites each score line into that same colon
 * form and hands it to ParseExcitation, so a score line and a --note argument share one grammar
 * and one set of messages. ExcitationSamples is the later step that turns a parsed excitation into
 * audio, an impulse directly or a pluck through PluckBurst.
 */
#include "tools/render/score.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "instrument/pluck.h"
#include "tools/common/text_split.h"
#include "tools/render/pin_source.h"

namespace vorbel {

namespace {

// A pitched excitation is called "note" whatever its kind, and this name serves both the error
// messages and the origin text.
const char* KindName(Excitation::Kind kind, bool withPitch) {
  if (withPitch) return "note";
  return kind == Excitation::Kind::kImpulse ? "impulse" : "pluck";
}

}  // namespace

// Sample counts reach here only as whole numbers, so the cast is exact; seconds are rounded to the
// nearest sample, e.g. 0.25 at 44100 Hz gives 11025.
int64_t TimeText::Sample(double sampleRate) const {
  return inSamples ? static_cast<int64_t>(value) : std::llround(value * sampleRate);
}

bool ParseTime(const std::string& text, TimeText* time) {
  std::string number = text;
  bool inSamples = false;
  double scale = 1.0;
  // "ms" must be tested before the bare "s" that it also ends with, or "250ms" would lose only the
  // "s" and leave "250m".
  if (text.ends_with("smp")) {
    number = text.substr(0, text.size() - 3);
    inSamples = true;
  } else if (text.ends_with("ms")) {
    number = text.substr(0, text.size() - 2);
    scale = 0.001;
  } else if (text.ends_with("s")) {
    number = text.substr(0, text.size() - 1);
  }
  double value = 0.0;
  // Negative times make no sense; absurdly large ones would not fit a sample count.
  if (!ParseFiniteNumber(number, &value) || value < 0.0 || value > 1e12) return false;
  // A sample count must be whole, so "800.5smp" is refused.
  if (inSamples && value != std::floor(value)) return false;
  // Milliseconds are stored as seconds: "250ms" keeps 0.25 with inSamples false.
  time->value = value * scale;
  time->inSamples = inSamples;
  return true;
}

bool ParsePitch(const std::string& text, float* pitch, PitchRequest* request) {
  PitchRequest parsed;
  if (!ParsePitchRequest(text, &parsed)) return false;
  // Notes and frequencies are converted to the nominal stream value here, while volts and stream
  // values arrive already converted in streamValue.
  switch (parsed.kind) {
    case PitchRequest::Kind::kNote:
      *pitch = static_cast<float>(MidiNoteStreamValue(parsed.midiNote));
      break;
    case PitchRequest::Kind::kFrequency:
      *pitch = static_cast<float>(NominalStreamValue(parsed.frequency));
      break;
    case PitchRequest::Kind::kVolts:
    case PitchRequest::Kind::kStreamValue:
      *pitch = parsed.streamValue;
      break;
  }
  if (request != nullptr) *request = parsed;
  // A pitch that converts to infinity or NaN is refused here.
  return std::isfinite(*pitch);
}

bool ParseExcitation(const std::string& text, Excitation::Kind kind, bool withPitch,
                     double amplitude, Excitation* excitation, std::string* error) {
  const std::string form = withPitch ? "TIME:PITCH[:AMP]" : "TIME[:AMP]";
  const std::string what = std::string(KindName(kind, withPitch)) + " '" + text + "'";
  const std::vector<std::string> parts = SplitOn(text, ':');
  const size_t needed = withPitch ? 2 : 1;
  // Impulses and plucks take 1 or 2 parts and notes take 2 or 3, so "1.5:A2:0.8:x" is refused as a
  // note.
  if (parts.size() < needed || parts.size() > needed + 1) {
    *error = "cannot read " + what + ": expected " + form;
    return false;
  }
  Excitation result;
  result.kind = kind;
  // The default amplitude is set first and is replaced only when an AMP part is present.
  result.amplitude = amplitude;
  // The origin reads like "--note 1.5:A2"; ReadScore later replaces it with the file and line.
  result.origin = std::string("--") + KindName(kind, withPitch) + " " + text;
  if (!ParseTime(parts[0], &result.time)) {
    *error = "cannot read " + what + ": '" + parts[0] +
             "' is not a time (seconds like 1.5, or 250ms, or 800smp)";
    return false;
  }
  if (withPitch) {
    if (!ParsePitch(parts[1], &result.pitch, &result.pitchRequest)) {
      *error = "cannot read " + what + ": '" + parts[1] +
               "' is not a pitch (a note like A2 or C#3, a frequency like 220Hz, volts like 3V, "
               "or a \"p.str\" value like 0.35)";
      return false;
    }
    result.setsPitch = true;
  }
  // parts[needed] is the AMP part, index 1 for impulses and plucks and 2 for notes; the negated <=
  // also rejects a NaN, and negative amplitudes pass.
  if (parts.size() == needed + 1 && (!ParseFiniteNumber(parts[needed], &result.amplitude) ||
                                     !(std::fabs(result.amplitude) <= 1e6))) {
    *error = "cannot read " + what + ": '" + parts[needed] + "' is not an amplitude";
    return false;
  }
  *excitation = result;
  return true;
}

bool ReadScore(const std::string& path, double amplitude, std::vector<Excitation>* notes,
               std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot read score '" + path + "'";
    return false;
  }
  std::string line;
  // Every line is counted, blank and comment lines too, so the number in a message matches the
  // line in the file.
  for (int number = 1; std::getline(file, line); ++number) {
    // Everything from '#' on is dropped, so a comment may follow a note on the same line.
    const std::string::size_type hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.empty()) continue;
    const std::string where = path + ":" + std::to_string(number);
    // Only too many fields are caught here; too few are left to ParseExcitation, which then
    // reports the expected form.
    if (fields.size() > 3) {
      *error =
          where + ": expected TIME PITCH [AMP], found " + std::to_string(fields.size()) + " fields";
      return false;
    }
    // "1.5 A2 0.8" becomes "1.5:A2:0.8", parsed as a pitched pluck.
    std::string joined = fields[0];
    for (size_t i = 1; i < fields.size(); ++i) joined += ":" + fields[i];
    Excitation note;
    std::string reason;
    if (!ParseExcitation(joined, Excitation::Kind::kPluck, true, amplitude, &note, &reason)) {
      *error = where + ": " + reason;
      return false;
    }
    note.origin = where;
    // Notes are appended one by one, so a failure on a later line leaves the file's earlier notes
    // in *notes.
    notes->push_back(note);
  }
  // Reaching end of file sets fail and eof but not bad, so only a real read error stops here.
  if (file.bad()) {
    *error = "cannot read score '" + path + "'";
    return false;
  }
  return true;
}

std::vector<float> ExcitationSamples(const Excitation& excitation, size_t pluckLength,
                                     uint32_t seed) {
  // An impulse is a single sample; pluckLength and seed matter only for plucks and notes.
  if (excitation.kind == Excitation::Kind::kImpulse) {
    return {static_cast<float>(excitation.amplitude)};
  }
  return PluckBurst(pluckLength, excitation.amplitude, seed);
}

}  // namespace vorbel
