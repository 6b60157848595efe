#include "tools/render/score.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "instrument/pluck.h"
#include "tools/common/text_split.h"
#include "tools/render/pin_source.h"

namespace vorbel {

namespace {

constexpr size_t kReadBytes = 1 << 16;
constexpr size_t kMostScoreBytes = 64u << 20;  // far beyond any hand-written score
constexpr size_t kExcerptBytes = 32;

// The length of the valid UTF-8 character at text[at] (a byte of 0x80 or above), or 0.
size_t Utf8Length(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                        : lead >= 0xE0                 ? 3
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                                                       : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Text: no control characters but tab and carriage return, and valid UTF-8.
bool IsText(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0x80) {
      const size_t length = Utf8Length(line, i);
      if (length == 0) return false;
      i += length - 1;
    } else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
      return false;
    }
  }
  return true;
}

// Where a comment starts: the first "#" at the line's start or after white space, so that
// a "#" inside a word (a sharp, C#3) belongs to the word.
std::string::size_type CommentStart(const std::string& line) {
  for (std::string::size_type i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
      return i;
    }
  }
  return std::string::npos;
}

const char* KindName(Excitation::Kind kind, bool withPitch) {
  if (withPitch) return "note";
  return kind == Excitation::Kind::kImpulse ? "impulse" : "pluck";
}

}  // namespace

int64_t TimeText::Sample(double sampleRate) const {
  return inSamples ? static_cast<int64_t>(value) : std::llround(value * sampleRate);
}

bool ParseTime(const std::string& text, TimeText* time) {
  std::string number = text;
  bool inSamples = false;
  double scale = 1.0;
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
  if (inSamples && value != std::floor(value)) return false;
  time->value = value * scale;
  time->inSamples = inSamples;
  return true;
}

bool ParseExcitation(const std::string& text, Excitation::Kind kind, bool withPitch,
                     double amplitude, Excitation* excitation, std::string* error) {
  const std::string form = withPitch ? "TIME:PITCH[:AMP]" : "TIME[:AMP]";
  const std::string what = std::string(KindName(kind, withPitch)) + " '" + text + "'";
  const std::vector<std::string> parts = SplitOn(text, ':');
  const size_t needed = withPitch ? 2 : 1;
  if (parts.size() < needed || parts.size() > needed + 1) {
    *error = "cannot read " + what + ": expected " + form;
    return false;
  }
  Excitation result;
  result.kind = kind;
  result.amplitude = amplitude;
  result.origin = std::string("--") + KindName(kind, withPitch) + " " + text;
  if (!ParseTime(parts[0], &result.time)) {
    *error = "cannot read " + what + ": '" + parts[0] +
             "' is not a time (seconds like 1.5, or 250ms, or 800smp)";
    return false;
  }
  if (withPitch) {
    std::string reason;
    if (!ParsePitchRequest(parts[1], &result.request, &reason)) {
      *error = "cannot read " + what + ": " + reason;
      return false;
    }
    result.pitchText = parts[1];
    result.setsPitch = true;
  }
  if (parts.size() == needed + 1 && (!ParseFiniteNumber(parts[needed], &result.amplitude) ||
                                     !(std::fabs(result.amplitude) <= 1e6))) {
    *error = "cannot read " + what + ": '" + parts[needed] + "' is not an amplitude";
    return false;
  }
  *excitation = result;
  return true;
}

bool ReadScoreText(const std::string& path, std::string* text, std::string* error) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY);
  const std::string name = standardInput ? "standard input" : "'" + path + "'";
  if (fd < 0) {
    *error = "cannot read score " + name + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  char buffer[kReadBytes];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read score " + name + ": " + std::strerror(errno);
      if (!standardInput) close(fd);
      return false;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
    if (text->size() > kMostScoreBytes) {
      *error = "cannot read score " + name + ": longer than " +
               std::to_string(kMostScoreBytes >> 20) + " MiB; is it a score?";
      if (!standardInput) close(fd);
      return false;
    }
  }
  if (!standardInput) close(fd);
  return true;
}

bool ParseScore(const std::string& text, const std::string& name, double amplitude,
                std::vector<Excitation>* notes, std::string* error) {
  const std::vector<std::string> lines = SplitOn(text, '\n');
  for (size_t index = 0; index < lines.size(); ++index) {
    std::string line = lines[index];
    const std::string where = name + ":" + std::to_string(index + 1);
    if (!IsText(line)) {
      *error =
          where + ": not a text score (it reads \"" + PrintableExcerpt(line, kExcerptBytes) + "\")";
      return false;
    }
    if (const std::string::size_type comment = CommentStart(line); comment != std::string::npos) {
      line.erase(comment);
    }
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.empty()) continue;
    if (fields.size() > 3) {
      *error =
          where + ": expected TIME PITCH [AMP], found " + std::to_string(fields.size()) + " fields";
      return false;
    }
    std::string joined = fields[0];
    for (size_t i = 1; i < fields.size(); ++i) joined += ":" + fields[i];
    Excitation note;
    std::string reason;
    if (!ParseExcitation(joined, Excitation::Kind::kPluck, true, amplitude, &note, &reason)) {
      *error = where + ": " + reason;
      return false;
    }
    note.origin = where;
    notes->push_back(note);
  }
  return true;
}

bool ReadScore(const std::string& path, double amplitude, std::vector<Excitation>* notes,
               std::string* error) {
  std::string text;
  if (!ReadScoreText(path, &text, error)) return false;
  return ParseScore(text, path == "-" ? "standard input" : path, amplitude, notes, error);
}

std::string PrintableExcerpt(const std::string& text, size_t most) {
  std::string shown;
  size_t i = 0;
  for (; i < text.size() && i < most; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c >= 0x80 ? Utf8Length(text, i) : 0;
    if (length > 0) {
      shown.append(text, i, length);
      i += length - 1;
    } else if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      shown += hex;
    }
  }
  if (i < text.size()) shown += "...";
  return shown;
}

std::vector<float> ExcitationSamples(const Excitation& excitation, size_t pluckLength,
                                     uint32_t seed) {
  if (excitation.kind == Excitation::Kind::kImpulse) {
    return {static_cast<float>(excitation.amplitude)};
  }
  return PluckBurst(pluckLength, excitation.amplitude, seed);
}

}  // namespace vorbel
