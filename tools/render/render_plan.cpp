#include "tools/render/render_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

#include "host/streams.h"
#include "tools/render/plot.h"

namespace vorbel {

namespace {

constexpr double kMaxSeconds = 3600.0;
constexpr double kTailSeconds = 3.0;  // what follows the last excitation by default
constexpr double kMinSeconds = 2.0;   // the shortest default length
constexpr double kDefaultPluckAmplitude = 0.4;

std::string InputPinNames(const std::vector<PinInfo>& pins) {
  std::string names;
  for (const PinInfo& pin : pins) {
    if (pin.direction != DR_IN || pin.datatype != DT_STREAM) continue;
    names += (names.empty() ? "" : ", ") + pin.name;
  }
  return names;
}

void LoadModule(const RenderOptions& options, Plan& plan) {
  const std::string path = ModulePathOrDefault(options.modulePath);
  std::string error;
  plan.library = ModuleLibrary::Load(path, &error);
  if (!plan.library) throw Refusal{error};
  plan.instance = HostInstance::Create(*plan.library, &error);
  if (!plan.instance) throw Refusal{error};
  const std::vector<PinInfo>& pins = plan.instance->Pins();
  for (const PinInfo& pin : pins) {
    if (pin.datatype == DT_STREAM && pin.direction == DR_IN) {
      plan.inputPins.push_back(pin.index);
      plan.sources[pin.index] = PinSource::Constant(DefaultStreamValue(pin));
    }
  }
  plan.out1 = plan.instance->PinIndex("out1");
  plan.out2 = plan.instance->PinIndex("out2");
  for (int index : {plan.out1, plan.out2}) {
    if (index < 0 || pins[static_cast<size_t>(index)].direction != DR_OUT ||
        pins[static_cast<size_t>(index)].datatype != DT_STREAM) {
      throw Refusal{"module library '" + path + "' has no output streams \"out1\" and \"out2\""};
    }
  }
  plan.inPin = plan.instance->PinIndex("in");
  plan.pStr = plan.instance->PinIndex("p.str");
}

// An input stream pin by name, or a refusal that lists the input pins.
int InputPin(const Plan& plan, const std::string& name, const std::string& context) {
  const std::vector<PinInfo>& pins = plan.instance->Pins();
  const int index = plan.instance->PinIndex(name);
  if (index >= 0 &&
      std::find(plan.inputPins.begin(), plan.inputPins.end(), index) != plan.inputPins.end()) {
    return index;
  }
  const std::string what =
      index >= 0 ? "'" + name + "' is not an input pin" : "unknown pin '" + name + "'";
  throw Refusal{context + what + "; input pins: " + InputPinNames(pins)};
}

double SampleRate(const RenderOptions& options) { return static_cast<double>(options.rate); }

void ApplyPreset(const RenderOptions& options, Plan& plan) {
  if (options.preset.empty()) return;
  plan.preset = FindPreset(options.preset);
  if (plan.preset == nullptr) {
    throw Refusal{"unknown preset '" + options.preset + "'; presets: " + PresetNames()};
  }
  for (const PinSetting& setting : plan.preset->settings) {
    const int pin = InputPin(plan, setting.pin, "preset '" + plan.preset->name + "': ");
    plan.sources[pin] = PinSource::Constant(setting.value);
  }
}

struct PendingSet {
  int pin;
  PinValueText value;
  std::vector<float> samples;  // for files
};

// Reads every --set; files are read in full here, so that a bad one stops the render
// before anything is written. Ramps get their length once the render's length is known.
std::vector<PendingSet> ReadSets(const RenderOptions& options, Plan& plan, int64_t* longestFile) {
  std::vector<PendingSet> sets;
  std::map<int, std::string> seen;
  for (const std::string& text : options.sets) {
    const std::string::size_type equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw Refusal{"--set needs NAME=VALUE, NAME=A..B or NAME=FILE, got '" + text + "'"};
    }
    const std::string name = text.substr(0, equals);
    const int pin = InputPin(plan, name, "--set " + text + ": ");
    if (seen.count(pin) != 0) {
      throw Refusal{"pin '" + name + "' is set twice (--set " + seen[pin] + " and --set " + text +
                    ")"};
    }
    seen[pin] = text;
    PendingSet set{pin, ParsePinValueText(text.substr(equals + 1)), {}};
    if (set.value.kind == PinValueText::Kind::kFile) {
      AudioChannel channel;
      std::string error;
      const std::string& path = set.value.path;
      if (access(path.c_str(), F_OK) != 0) {
        const bool numberLike =
            !path.empty() && (std::isdigit(static_cast<unsigned char>(path[0])) || path[0] == '-' ||
                              path[0] == '+' || path[0] == '.');
        throw Refusal{"--set " + text + ": " +
                      (numberLike ? "'" + path + "' is not a finite 32-bit number or a ramp A..B"
                                  : "no file '" + path +
                                        "' (expected a number, A..B or an "
                                        "audio file)")};
      }
      if (!ReadFirstChannel(path, &channel, &error)) throw Refusal{"--set " + text + ": " + error};
      if (channel.sampleRate != options.rate) {
        throw Refusal{"--set " + text + ": '" + set.value.path + "' is at " +
                      std::to_string(channel.sampleRate) + " Hz but the render runs at " +
                      std::to_string(options.rate) + " Hz (choose --rate " +
                      std::to_string(channel.sampleRate) + " or resample the file)"};
      }
      const auto bad = std::find_if(channel.samples.begin(), channel.samples.end(),
                                    [](float v) { return !std::isfinite(v); });
      if (bad != channel.samples.end()) {
        throw Refusal{"--set " + text + ": '" + path + "' holds a sample that is not a finite " +
                      "number (sample " + std::to_string(bad - channel.samples.begin()) + ")"};
      }
      if (channel.samples.empty()) {
        throw Refusal{"--set " + text + ": '" + set.value.path + "' holds no samples"};
      }
      set.samples = std::move(channel.samples);
      *longestFile = std::max<int64_t>(*longestFile, static_cast<int64_t>(set.samples.size()));
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

void ReadExcitations(const RenderOptions& options, Plan& plan) {
  const double level = plan.preset ? plan.preset->pluckAmplitude : kDefaultPluckAmplitude;
  std::string error;
  auto add = [&](const std::vector<std::string>& texts, Excitation::Kind kind, bool withPitch,
                 double amplitude) {
    for (const std::string& text : texts) {
      Excitation excitation;
      if (!ParseExcitation(text, kind, withPitch, amplitude, &excitation, &error)) {
        throw Refusal{error};
      }
      plan.excitations.push_back(excitation);
    }
  };
  add(options.impulses, Excitation::Kind::kImpulse, false, 1.0);
  add(options.plucks, Excitation::Kind::kPluck, false, level);
  add(options.notes, Excitation::Kind::kPluck, true, level);
  if (!options.score.empty()) {
    const size_t before = plan.excitations.size();
    if (!ReadScore(options.score, level, &plan.excitations, &error)) throw Refusal{error};
    if (plan.excitations.size() == before) {
      throw Refusal{"score '" + options.score + "' holds no notes"};
    }
  }
  if (plan.inPin < 0 && !plan.excitations.empty()) {
    throw Refusal{"the module has no input pin \"in\" for the excitations"};
  }
}

int64_t ParseLength(const RenderOptions& options) {
  if (options.length.empty()) return -1;
  TimeText time;
  const double rate = SampleRate(options);
  if (!ParseTime(options.length, &time) || time.Sample(rate) < 1 ||
      time.Seconds(rate) > kMaxSeconds) {
    throw Refusal{"--length " + options.length + ": expected a length above 0 and up to " +
                  Format("%.0f", kMaxSeconds) + " s (like 4, 4s, 500ms or 22050smp)"};
  }
  return time.Sample(rate);
}

}  // namespace

const PinSource* Plan::pitchSource() const { return pStr >= 0 ? &sources.at(pStr) : nullptr; }

float Plan::ValueAt(const char* pinName, int64_t sample) const {
  const int pin = instance->PinIndex(pinName);
  const auto source = sources.find(pin);
  return source != sources.end() ? source->second.ValueAt(sample) : 0.0f;
}

Plan MakePlan(const RenderOptions& options) {
  if (options.rate < 1000 || options.rate > 768000) {
    throw Refusal{"--rate " + std::to_string(options.rate) +
                  ": choose a sample rate from 1000 to 768000 Hz"};
  }
  if (options.block < 1 || options.block > 65536) {
    throw Refusal{"--block " + std::to_string(options.block) + ": choose 1 to 65536 samples"};
  }
  Plan plan;
  plan.sampleRate = SampleRate(options);
  if (!ParseSampleFormat(options.format, &plan.format)) {
    throw Refusal{"--format " + options.format + ": choose float, pcm24 or pcm16"};
  }
  if (!options.plot.empty()) {
    const std::string& p = options.plot;
    if (!p.ends_with(".png")) {
      throw Refusal{"--plot " + p + ": the picture is a PNG file; name it *.png"};
    }
    std::string error;
    if (!GnuplotAvailable(&error)) throw Refusal{error};
  }
  const double rate = SampleRate(options);
  const int64_t givenLength = ParseLength(options);

  LoadModule(options, plan);
  ApplyPreset(options, plan);
  int64_t longestFile = 0;
  std::vector<PendingSet> sets = ReadSets(options, plan, &longestFile);
  ReadExcitations(options, plan);

  const bool inIsSet = std::any_of(sets.begin(), sets.end(),
                                   [&](const PendingSet& s) { return s.pin == plan.inPin; });
  if (plan.excitations.empty() && !inIsSet && plan.inPin >= 0) {
    Excitation pluck;
    pluck.amplitude = plan.preset ? plan.preset->pluckAmplitude : kDefaultPluckAmplitude;
    pluck.origin = "the default pluck at 0 s";
    plan.excitations.push_back(pluck);
    plan.excitationAdded = true;
  }

  // The length: as given, or long enough for every excitation and file, plus a tail.
  int64_t frames = givenLength;
  if (frames < 0) {
    double seconds = kMinSeconds;
    for (const Excitation& e : plan.excitations) {
      seconds = std::max(seconds, e.time.Seconds(rate) + kTailSeconds);
    }
    for (const PendingSet& set : sets) {
      const double fileSeconds = static_cast<double>(set.samples.size()) / rate;
      seconds = std::max(seconds, fileSeconds + (set.pin == plan.inPin ? kTailSeconds : 0.0));
    }
    if (seconds > kMaxSeconds) {
      throw Refusal{"the render would last " + Format("%.0f", seconds) + " s, longer than " +
                    Format("%.0f", kMaxSeconds) + " s"};
    }
    frames = static_cast<int64_t>(std::ceil(seconds * rate));
  }
  plan.frames = frames;
  for (const Excitation& e : plan.excitations) {
    if (e.time.Sample(rate) >= frames) {
      throw Refusal{e.origin + ": starts at " + Format("%.3f", e.time.Seconds(rate)) +
                    " s, after the render's end at " +
                    Format("%.3f", static_cast<double>(frames) / rate) + " s"};
    }
  }

  for (PendingSet& set : sets) {
    switch (set.value.kind) {
      case PinValueText::Kind::kConstant:
        plan.sources[set.pin] = PinSource::Constant(set.value.from);
        break;
      case PinValueText::Kind::kRamp:
        plan.sources[set.pin] = PinSource::Ramp(set.value.from, set.value.to, frames);
        break;
      case PinValueText::Kind::kFile:
        // After a file ends, the audio input falls silent; a control holds its last value.
        plan.sources[set.pin] = PinSource::Samples(
            std::move(set.samples), set.pin == plan.inPin ? 0.0f : set.samples.back());
        break;
    }
  }

  // Notes set "p.str" from their start on.
  std::vector<std::pair<int64_t, float>> steps;
  for (const Excitation& e : plan.excitations) {
    if (e.setsPitch) steps.emplace_back(e.time.Sample(rate), e.pitch);
  }
  if (!steps.empty()) {
    if (plan.pStr < 0) throw Refusal{"the module has no input pin \"p.str\" for the notes"};
    const PinSource& current = plan.sources[plan.pStr];
    if (!current.IsConstant()) {
      throw Refusal{
          "\"p.str\" is given by --set and by notes; the notes set it, so leave it "
          "out of --set or give it a single value"};
    }
    plan.sources[plan.pStr] = PinSource::Steps(current.ValueAt(0), std::move(steps));
  }
  return plan;
}

}  // namespace vorbel
