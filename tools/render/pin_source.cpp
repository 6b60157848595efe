/*
 * Gives a pin a float value for each sample, in one of four kinds: a constant, a linear ramp over
 * a length, recorded samples followed by a held value, or a list of steps. ValueAt computes one
 * sample. Fill writes a span and, for steps, uses NextChangeAfter to write whole runs at once.
 * NextChangeAfter reports the next sample where the value may change, or -1 for never.
 * ParsePinValueText sorts user text into a constant, a "from..to" ramp or else a file name.
 */
#include "tools/render/pin_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorbel {

namespace {

// "%.6g" gives 440 as "440" and 0.5 as "0.5".
std::string ShortNumber(float value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.6g", static_cast<double>(value));
  return buffer;
}

}  // namespace

PinSource PinSource::Constant(float value) {
  PinSource source;
  source.kind_ = Kind::kConstant;
  source.value_ = value;
  source.description_ = ShortNumber(value);
  return source;
}

// A ramp from 0 to 1 over length 5 gives 0.5 at sample 2 and 1 from sample 4 on.
PinSource PinSource::Ramp(float from, float to, int64_t length) {
  PinSource source;
  source.kind_ = Kind::kRamp;
  source.value_ = from;
  source.to_ = to;
  // The length is clamped to at least 1; ValueAt holds `from` for a length of 1.
  source.length_ = std::max<int64_t>(length, 1);
  source.description_ = ShortNumber(from) + ".." + ShortNumber(to);
  return source;
}

PinSource PinSource::Samples(std::vector<float> samples, float after) {
  PinSource source;
  source.kind_ = Kind::kSamples;
  source.samples_ = std::move(samples);
  // `after` is also returned before sample 0.
  source.value_ = after;
  source.description_ = "file";
  return source;
}

PinSource PinSource::Steps(float initial, std::vector<std::pair<int64_t, float>> steps) {
  PinSource source;
  source.kind_ = Kind::kSteps;
  source.value_ = initial;
  source.steps_ = std::move(steps);
  // A stable sort keeps steps at the same sample in their given order, so the last one given wins
  // in ValueAt.
  std::stable_sort(source.steps_.begin(), source.steps_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  source.description_ = "score";
  return source;
}

float PinSource::ValueAt(int64_t sample) const {
  switch (kind_) {
    case Kind::kConstant:
      return value_;
    case Kind::kRamp: {
      if (length_ <= 1 || sample <= 0) return value_;
      if (sample >= length_ - 1) return to_;
      const double t = static_cast<double>(sample) / static_cast<double>(length_ - 1);
      return static_cast<float>(static_cast<double>(value_) +
                                (static_cast<double>(to_) - static_cast<double>(value_)) * t);
    }
    case Kind::kSamples:
      return sample >= 0 && static_cast<size_t>(sample) < samples_.size()
                 ? samples_[static_cast<size_t>(sample)]
                 : value_;
    case Kind::kSteps: {
      float value = value_;
      for (const auto& [at, stepValue] : steps_) {
        // The steps are sorted, so the scan stops at the first step still ahead.
        if (at > sample) break;
        value = stepValue;
      }
      return value;
    }
  }
  return value_;
}

void PinSource::Fill(int64_t start, size_t count, float* out) const {
  switch (kind_) {
    case Kind::kConstant:
      std::fill_n(out, count, value_);
      return;
    case Kind::kSteps: {
      // Values only change at steps: fill runs between them.
      size_t i = 0;
      while (i < count) {
        const int64_t sample = start + static_cast<int64_t>(i);
        const float value = ValueAt(sample);
        const int64_t next = NextChangeAfter(sample);
        // next is always greater than sample, so each run is at least one sample long.
        const size_t run =
            next < 0 ? count - i : std::min(count - i, static_cast<size_t>(next - sample));
        std::fill_n(out + i, run, value);
        i += run;
      }
      return;
    }
    case Kind::kRamp:
    case Kind::kSamples:
      for (size_t i = 0; i < count; ++i) out[i] = ValueAt(start + static_cast<int64_t>(i));
      return;
  }
}

int64_t PinSource::NextChangeAfter(int64_t sample) const {
  switch (kind_) {
    case Kind::kConstant:
      return -1;
    case Kind::kSteps:
      for (const auto& step : steps_) {
        if (step.first > sample) return step.first;
      }
      return -1;
    case Kind::kRamp:
      // A ramp may change on every sample up to its last. A ramp whose two ends are equal never
      // changes.
      return sample + 1 < length_ && value_ != to_ ? sample + 1 : -1;
    case Kind::kSamples:
      // Recorded samples may change on any sample; the data is not examined.
      return sample + 1;
  }
  return -1;
}

bool ParseFiniteNumber(const std::string& text, double* value) {
  // A leading space is refused here, since strtod would skip it. Trailing text, infinities, NaN
  // and overflow to HUGE_VAL are refused below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

PinValueText ParsePinValueText(const std::string& text) {
  // Every text field starts as the whole text, which is kept when the result stays a file.
  PinValueText result{PinValueText::Kind::kFile, {}, {}, text, text, text};
  if (ParsePitchRequest(text, &result.from)) {
    result.kind = PinValueText::Kind::kConstant;
    result.to = result.from;
    return result;
  }
  // Only the first ".." splits the text. If either half fails to parse, the whole text stays a
  // file name.
  const std::string::size_type dots = text.find("..");
  if (dots == std::string::npos) return result;
  const std::string from = text.substr(0, dots);
  const std::string to = text.substr(dots + 2);
  if (ParsePitchRequest(from, &result.from) && ParsePitchRequest(to, &result.to)) {
    result.kind = PinValueText::Kind::kRamp;
    result.fromText = from;
    result.toText = to;
  }
  return result;
}

}  // namespace vorbel
