/*
 * Turns the render options into a Plan in a fixed order. It loads the module and one instance,
 * applies a preset, reads the --set values, excitations and any MIDI song, settles the length and
 * the file kind, and lastly builds every input pin's stream. Preset values land before --set
 * replaces them. Excitations and the song come before the length, which is derived from them.
 * Sources come last, with the pins that shape the loop before "p.str", so that pitches are tuned
 * against the settings they will meet. Every problem is thrown as a Refusal before anything is
 * written. Warnings collect in plan.warnings, capped per kind by Plan::Warn.
 */
#include "tools/render/render_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <utility>

#include "host/streams.h"
#include "instrument/instrument.h"
#include "instrument/pin_guide.h"
#include "instrument/pitch.h"
#include "instrument/tuning.h"
#include "tools/render/plot.h"

namespace vorbel {

namespace {

// The longest render in seconds, whether the length is given, derived, or taken from a MIDI song
// with its tail.
constexpr double kMaxSeconds = 3600.0;
constexpr double kTailSeconds = 3.0;  // what follows the last excitation by default
constexpr double kMinSeconds = 2.0;   // the shortest default length
constexpr double kDefaultPluckAmplitude = 0.4;
constexpr int kOutputChannels = 2;  // out1 left, out2 right

// A comma-separated list of the input stream pins in the module's pin order, used in refusal
// messages; it is empty for a module with none.
std::string InputPinNames(const std::vector<PinInfo>& pins) {
  std::string names;
  for (const PinInfo& pin : pins) {
    if (pin.direction != DR_IN || pin.datatype != DT_STREAM) continue;
    names += (names.empty() ? "" : ", ") + pin.name;
  }
  return names;
}

// Every input stream pin first gets a constant source at its default value, so each input has a
// stream before a preset or --set replaces it. "out1" and "out2" must both be output streams. "in"
// and "p.str" may be absent and then stay negative; they are checked later, where they are needed.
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
  // A name that exists but is not among inputPins (an output or a non-stream pin) gets its own
  // message, apart from an unknown name.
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

// Whether the render plays notes (--note, a score, a MIDI file, or the pluck at 0 s added
// when nothing else excites the string): those take the instrument's preset unless one is
// named, so that a first render sounds.
bool PlaysNotes(const RenderOptions& options) {
  // This mirrors MakePlan's default-pluck test, but on the raw option words. Any --set whose text
  // starts with "in=" counts as setting "in", so with no --impulse, --pluck or "in=" the default
  // pluck counts as notes.
  const bool inIsSet = std::any_of(options.sets.begin(), options.sets.end(),
                                   [](const std::string& s) { return s.starts_with("in="); });
  const bool defaultPluck = options.impulses.empty() && options.plucks.empty() && !inIsSet;
  return !options.notes.empty() || !options.score.empty() || !options.midi.empty() || defaultPluck;
}

void ApplyPreset(const RenderOptions& options, Plan& plan) {
  // An empty name with notes to play becomes the notes preset and is marked as defaulted.
  // kNoPreset, or an empty name without notes, keeps the module's defaults. Each preset setting
  // replaces that pin's default constant; a preset that names a pin the module lacks is refused
  // through InputPin.
  std::string name = options.preset;
  if (name.empty() && PlaysNotes(options)) {
    name = kNotesPreset;
    plan.presetDefaulted = true;
  }
  if (name.empty() || name == kNoPreset) return;
  plan.preset = FindPreset(name);
  if (plan.preset == nullptr) {
    throw Refusal{"unknown preset '" + name + "'; presets: " + PresetNames()};
  }
  for (const PinSetting& setting : plan.preset->settings) {
    const int pin = InputPin(plan, setting.pin, "preset '" + plan.preset->name + "': ");
    plan.sources[pin] = PinSource::Constant(setting.value);
  }
}

// One --set, parsed but not yet a source. For a file, its samples wait here until BuildSource
// moves them into the pin's source.
struct PendingSet {
  int pin;
  std::string text;  // as given, for messages
  PinValueText value;
  std::vector<float> samples;  // for files
};

// Reads every --set; files are read in full here, so that a bad one stops the render
// before anything is written. Ramps get their length once the render's length is known.
std::vector<PendingSet> ReadSets(const RenderOptions& options, Plan& plan, int64_t* longestFile) {
  std::vector<PendingSet> sets;
  // Keyed by pin index, holding the first --set text so that a duplicate's refusal can quote both.
  std::map<int, std::string> seen;
  for (const std::string& text : options.sets) {
    const std::string::size_type equals = text.find('=');
    // equals == 0 catches a value with no name, such as "=0.3".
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
    PendingSet set{pin, text, ParsePinValueText(text.substr(equals + 1)), {}};
    if (set.value.kind == PinValueText::Kind::kFile) {
      AudioChannel channel;
      std::string error;
      const std::string& path = set.value.path;
      // A path that does not exist was most likely a mistyped value. Text that starts with a
      // digit, sign or point is reported as a bad number, anything else as a missing file.
      if (access(path.c_str(), F_OK) != 0) {
        const bool numberLike =
            !path.empty() && (std::isdigit(static_cast<unsigned char>(path[0])) || path[0] == '-' ||
                              path[0] == '+' || path[0] == '.');
        throw Refusal{"--set " + text + ": " +
                      (numberLike ? "'" + path +
                                        "' is not a finite 32-bit number (0.3, 3V, A2, 110Hz) "
                                        "or a ramp A..B"
                                  : "no file '" + path +
                                        "' (expected a value like 0.3, 3V, A2 or 110Hz, a ramp "
                                        "A..B or an audio file)")};
      }
      if (!ReadFirstChannel(path, &channel, &error)) throw Refusal{"--set " + text + ": " + error};
      // Files are not resampled: one at another rate is refused, and the message names the --rate
      // that would match it.
      if (channel.sampleRate != options.rate) {
        throw Refusal{"--set " + text + ": '" + set.value.path + "' is at " +
                      std::to_string(channel.sampleRate) + " Hz but the render runs at " +
                      std::to_string(options.rate) + " Hz (choose --rate " +
                      std::to_string(channel.sampleRate) + " or resample the file)"};
      }
      // Every sample must be finite; the message gives the index of the first one that is not.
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
  // Impulses are parsed with level 1.0; plucks and notes use the preset's pluck level, or 0.4
  // without a preset.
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
    // A score must add at least one note; one that adds none is refused.
    const size_t before = plan.excitations.size();
    if (!ReadScore(options.score, level, &plan.excitations, &error)) throw Refusal{error};
    if (plan.excitations.size() == before) {
      throw Refusal{"score '" + options.score + "' holds no notes"};
    }
  }
  // Excitations are fed into "in", so a module without that pin cannot take any.
  if (plan.inPin < 0 && !plan.excitations.empty()) {
    throw Refusal{"the module has no input pin \"in\" for the excitations"};
  }
}

// A MIDI file plays on the instrument, every channel its own; what else would play on the
// string beside it is refused rather than guessed at.
void ReadSong(const RenderOptions& options, const std::vector<PendingSet>& sets, Plan& plan) {
  // --channels or --tracks without a MIDI file is refused rather than ignored.
  if (options.midi.empty()) {
    if (!options.channels.empty() || !options.tracks.empty()) {
      throw Refusal{"--channels and --tracks choose from a MIDI file; give one (song.mid)"};
    }
    return;
  }
  // This runs before MakePlan adds its default pluck, so only excitations the user gave count
  // here.
  if (!plan.excitations.empty()) {
    throw Refusal{"'" + options.midi +
                  "' plays the notes; leave out --note, --score, --pluck and --impulse (or "
                  "render them into a file of their own)"};
  }
  if (std::any_of(sets.begin(), sets.end(),
                  [&](const PendingSet& s) { return s.pin == plan.inPin; })) {
    throw Refusal{"'" + options.midi + "' plays the notes; \"in\" cannot be set beside it"};
  }
  SongSelection selection;
  std::string error;
  // Channels range from 1 to 16 and tracks from 1 to 65535. ParseNumberList's error text follows
  // the option name in the message.
  if (!options.channels.empty() &&
      !ParseNumberList(options.channels, 1, 16, &selection.channels, &error)) {
    throw Refusal{"--channels " + error};
  }
  if (!options.tracks.empty() &&
      !ParseNumberList(options.tracks, 1, 65535, &selection.tracks, &error)) {
    throw Refusal{"--tracks " + error};
  }
  MidiLimits limits;
  // With kMaxSeconds at 3600 and kTailSeconds at 3, the song may last up to 3597 s, so its tail
  // still fits.
  limits.seconds = kMaxSeconds - kTailSeconds;  // the song and its tail within the longest render
  MidiFile file;
  if (!ReadMidiFile(options.midi, limits, &file, &error)) throw Refusal{error};
  plan.song = std::make_unique<Song>();
  if (!MakeSong(file, options.midi, selection, plan.sampleRate, plan.song.get(), &error)) {
    // Said with what the reader left out, which is likely why.
    throw Refusal{error +
                  (file.warnings.empty() ? std::string() : " (" + file.warnings.front() + ")")};
  }
  for (const std::string& warning : plan.song->warnings) plan.warnings.push_back(warning);
  const int voices = VoicesOf(options);
  // The block size and voice count decide the thinning. The returned count of notes left out
  // becomes one warning; zero adds nothing.
  const int64_t thinned = ThinCrowdedBlocks(plan.song.get(), options.block, voices);
  if (thinned > 0) {
    plan.warnings.push_back(options.midi + ": " + std::to_string(thinned) +
                            " notes are left out: each began within the same " +
                            std::to_string(options.block) + " samples as " +
                            std::to_string(voices) + " later notes of its channel, which take " +
                            "every voice");
  }
}

int64_t ParseLength(const RenderOptions& options) {
  // -1 stands for "no --length", and MakePlan then derives one. A length below one sample or above
  // kMaxSeconds is refused.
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

// Formats to five significant digits: 110 gives "110 Hz", 27.5 gives "27.5 Hz" and 1234.567 gives
// "1234.6 Hz".
std::string Hertz(double frequency) { return Format("%.5g Hz", frequency); }

// A stream value (given as such or in volts) checked against the pin's useful range: a
// pitch pin outside it holds the string at its shortest or longest (a click or a drone), so
// it is refused; any other pin is warned of. The likely intent is spelled out.
void CheckRange(Plan& plan, int pin, const PitchRequest& value, const std::string& context) {
  const std::string& name = plan.instance->Pins()[static_cast<size_t>(pin)].name;
  const PinGuide* guide = FindPinGuide(name);
  // Pins without a guide are not checked, and a value inside the useful range returns quietly.
  if (guide == nullptr || UsefulRange(*guide, plan.sampleRate).Holds(value.streamValue)) return;
  const std::string reason = OutOfRangeReason(*guide, value.streamValue, plan.sampleRate,
                                              value.kind == PitchRequest::Kind::kVolts);
  if (guide->pitch) throw Refusal{context + ": " + reason};
  plan.Warn("range", context + ": " + reason);
}

// What a raw "p.str" value sounds like, warned of when it dies within a few periods.
void CheckRawPitch(Plan& plan, float pStr, int64_t sample, const std::string& context) {
  // The resonance depends on the other pins as they are at `sample`, so the same raw value can
  // pass at one time and be warned of at another.
  const Resonance resonance =
      ResonanceAt(pStr, static_cast<float>(plan.sampleRate), plan.SettingsAt(sample));
  if (resonance.frequency > 0.0 && DiesWithinFewPeriods(resonance)) {
    plan.Warn("dies", context + ": the string dies away within " +
                          Format("%.1f", resonance.periodsTo60dB) +
                          " periods and sounds as a click, not a note (raise feed or f.lpf)");
  }
}

// The "p.str" value at which the string sounds at the requested frequency, with the other
// pins as they are at `sample`; warnings for what it cannot play as asked.
float TuneAt(Plan& plan, const PitchRequest& request, const std::string& text, int64_t sample,
             const std::string& context) {
  const float rate = static_cast<float>(plan.sampleRate);
  const StringSettings settings = plan.SettingsAt(sample);
  const Tuning tuning = TunePitch(request.frequency, rate, settings);
  const std::string asked = text + " (" + Hertz(request.frequency) + ")";
  const std::string rateText = std::to_string(static_cast<long>(plan.sampleRate)) + " Hz";
  // Out of range above or below, the warning names the nearest playable note. When highestNote
  // lies below lowestNote, so that no whole note fits, it names the bare frequency instead, along
  // with what the string will sound. The tuned value is still returned.
  switch (tuning.range) {
    case Tuning::Range::kPlayable:
      break;
    case Tuning::Range::kAbove:
    case Tuning::Range::kBelow: {
      const PlayableRange range = PlayableRangeOf(rate, settings);
      const bool above = tuning.range == Tuning::Range::kAbove;
      const int note = above ? range.highestNote : range.lowestNote;
      const std::string limit =
          range.highestNote >= range.lowestNote
              ? MidiNoteName(note) + " (" + Hertz(MidiNoteFrequency(note)) + ")"
              : Hertz(above ? range.highest : range.lowest);
      plan.Warn("range", context + ": " + asked + " lies " +
                             (above ? "above the highest" : "below the lowest") +
                             " note the string plays at a rate of " + rateText + ", " + limit +
                             "; it sounds at " + NoteNameOf(tuning.resonance.frequency));
      break;
    }
    // A silent string returns at once, skipping the faint and short-decay warnings below. Segment
    // B's limit gets its own explanation.
    case Tuning::Range::kSilent:
      if (PlayableRangeOf(rate, settings).limit == PlayableRange::Limit::kSegmentB) {
        plan.Warn("silent", context + ": segment B is shorter than one sample at a rate of " +
                                rateText + " (\"p.pos\" too high), so the string plays no " +
                                "note; " + asked + " cannot be tuned");
      } else {
        plan.Warn("silent", context +
                                ": the string does not ring with these settings (\"feed\" "
                                "or \"f.lpf\" at 0), so " +
                                asked + " cannot be tuned");
      }
      return tuning.pStr;
  }
  if (tuning.faint) {
    plan.Warn("faint", context + ": with the junction nearly closed only segment A can sound " +
                           asked + ", faintly; segment B keeps its pitch from \"p.pos\"");
  }
  if (DiesWithinFewPeriods(tuning.resonance)) {
    plan.Warn("dies", context + ": " + asked + " dies away within " +
                          Format("%.1f", tuning.resonance.periodsTo60dB) +
                          " periods and sounds as a click, not a note (raise feed or f.lpf)");
  }
  return tuning.pStr;
}

// One end of a --set value, or a note's pitch, as the stream value "pin" gets at `sample`:
// pitches on "p.str" tuned, on "p.pos" at the nominal scale; stream values and volts raw.
float Resolve(Plan& plan, int pin, const PitchRequest& request, const std::string& text,
              int64_t sample, const std::string& context) {
  // A pitch on "p.pos" goes straight to the nominal scale, without tuning; a pitch on any other
  // pin is refused.
  if (request.AsksForFrequency()) {
    if (pin == plan.pStr) return TuneAt(plan, request, text, sample, context);
    if (pin == plan.instance->PinIndex("p.pos")) {
      return static_cast<float>(NominalStreamValue(request.frequency));
    }
    throw Refusal{context + ": '" + text +
                  "' is a pitch; only \"p.str\" and \"p.pos\" take pitches (give a stream "
                  "value like 0.5 or volts like 5V)"};
  }
  // Raw values are checked against the pin's range. On "p.str" a raw value is also checked for a
  // decay too quick to sound as a note.
  CheckRange(plan, pin, request, context);
  if (pin == plan.pStr) CheckRawPitch(plan, request.streamValue, sample, context);
  return request.streamValue;
}

void BuildSource(Plan& plan, PendingSet& set) {
  const std::string context = "--set " + set.text;
  // A constant is resolved at sample 0. A ramp's start is resolved at 0 and its end at the last
  // frame, so each end is tuned against the settings in force then. With zero frames, last stays
  // 0.
  const int64_t last = std::max<int64_t>(plan.frames - 1, 0);
  switch (set.value.kind) {
    case PinValueText::Kind::kConstant:
      plan.sources[set.pin] = PinSource::Constant(
          Resolve(plan, set.pin, set.value.from, set.value.fromText, 0, context));
      break;
    case PinValueText::Kind::kRamp: {
      const float from = Resolve(plan, set.pin, set.value.from, set.value.fromText, 0, context);
      const float to = Resolve(plan, set.pin, set.value.to, set.value.toText, last, context);
      plan.sources[set.pin] = PinSource::Ramp(from, to, plan.frames);
      break;
    }
    case PinValueText::Kind::kFile:
      // After a file ends, the audio input falls silent; a control holds its last value.
      plan.sources[set.pin] = PinSource::Samples(std::move(set.samples),
                                                 set.pin == plan.inPin ? 0.0f : set.samples.back());
      break;
  }
}

// Every pin's stream: first the pins that shape the loop, then "p.str" (--set, then the
// notes), whose pitches are tuned against them.
void BuildSources(Plan& plan, std::vector<PendingSet>& sets) {
  // Two passes are needed because TuneAt reads SettingsAt, which takes the other pins' sources.
  // Those must already be built before "p.str" is tuned.
  for (PendingSet& set : sets) {
    if (set.pin != plan.pStr) BuildSource(plan, set);
  }
  for (PendingSet& set : sets) {
    if (set.pin == plan.pStr) BuildSource(plan, set);
  }
  // Notes play on voices of their own: "p.str" stays as set, and each note is tuned with
  // the other pins as they are when it starts (for the warnings of what it cannot play).
  for (Excitation& e : plan.excitations) {
    // Only pitched excitations need "p.str", so plucks and impulses still work on a module without
    // it. Each note is tuned at its own start sample.
    if (!e.setsPitch) continue;
    if (plan.pStr < 0) throw Refusal{"the module has no input pin \"p.str\" for the notes"};
    e.pitch =
        Resolve(plan, plan.pStr, e.request, e.pitchText, e.time.Sample(plan.sampleRate), e.origin);
  }
}

}  // namespace

// Each input pin except "p.str" and "in" is read at `sample` and stored by its pin name.
// LoadModule gave every input pin a source, so at() finds each one.
StringSettings Plan::SettingsAt(int64_t sample) const {
  StringSettings settings;
  for (int pin : inputPins) {
    if (pin == pStr || pin == inPin) continue;
    SetStringSetting(&settings, instance->Pins()[static_cast<size_t>(pin)].name,
                     sources.at(pin).ValueAt(sample));
  }
  return settings;
}

void Plan::Warn(const std::string& kind, const std::string& text) {
  // Counts per kind. The first kMostWarningsOfAKind warnings of a kind are kept, the next one is
  // replaced by a single note that more follow, and any after that are dropped.
  const int count = ++warningCounts_[kind];
  if (count <= kMostWarningsOfAKind) {
    warnings.push_back(text);
  } else if (count == kMostWarningsOfAKind + 1) {
    warnings.push_back("(more warnings like the one above follow from other notes)");
  }
}

// Null when the module has no "p.str".
const PinSource* Plan::pitchSource() const { return pStr >= 0 ? &sources.at(pStr) : nullptr; }

float Plan::ValueAt(const char* pinName, int64_t sample) const {
  // A pin with no source reads 0, and so does an unknown name, whose negative index is never a
  // key.
  const int pin = instance->PinIndex(pinName);
  const auto source = sources.find(pin);
  return source != sources.end() ? source->second.ValueAt(sample) : 0.0f;
}

Plan MakePlan(const RenderOptions& options) {
  // Rate and block are checked before anything is loaded.
  if (options.rate < 1000 || options.rate > 768000) {
    throw Refusal{"--rate " + std::to_string(options.rate) +
                  ": choose a sample rate from 1000 to 768000 Hz"};
  }
  if (options.block < 1 || options.block > 65536) {
    throw Refusal{"--block " + std::to_string(options.block) + ": choose 1 to 65536 samples"};
  }
  Plan plan;
  plan.sampleRate = SampleRate(options);
  // The plot's name and gnuplot's presence are checked before the module loads, so either failure
  // stops the render early.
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
  for (const PendingSet& set : sets) {
    plan.setPins.push_back(plan.instance->Pins()[static_cast<size_t>(set.pin)].name);
  }
  ReadExcitations(options, plan);
  ReadSong(options, sets, plan);
  // Set only for --note or --score notes; the default pluck and a MIDI song leave it false.
  plan.instrument = !options.score.empty() || !options.notes.empty();

  const bool inIsSet = std::any_of(sets.begin(), sets.end(),
                                   [&](const PendingSet& s) { return s.pin == plan.inPin; });
  // The default pluck is added only when nothing excites the string, "in" exists and no song
  // plays. Its time is left at Excitation's default.
  if (plan.excitations.empty() && !inIsSet && plan.inPin >= 0 && !plan.song) {
    Excitation pluck;
    pluck.amplitude = plan.preset ? plan.preset->pluckAmplitude : kDefaultPluckAmplitude;
    pluck.origin = "the default pluck at 0 s";
    plan.excitations.push_back(pluck);
    plan.excitationAdded = true;
  }

  // The length: as given, or long enough for every excitation and file, plus a tail.
  int64_t frames = givenLength;
  // The derived length is the longest of these: kMinSeconds, each excitation's time plus the tail,
  // the song's end plus the tail, and each file's length, with the tail added only for a file on
  // "in". For example, a pluck at 1.5 s gives max(2, 4.5) = 4.5 s, which is 198450 frames at 44100
  // Hz.
  if (frames < 0) {
    double seconds = kMinSeconds;
    for (const Excitation& e : plan.excitations) {
      seconds = std::max(seconds, e.time.Seconds(rate) + kTailSeconds);
    }
    if (plan.song) {
      seconds = std::max(seconds, static_cast<double>(plan.song->endSample) / rate + kTailSeconds);
    }
    for (const PendingSet& set : sets) {
      const double fileSeconds = static_cast<double>(set.samples.size()) / rate;
      seconds = std::max(seconds, fileSeconds + (set.pin == plan.inPin ? kTailSeconds : 0.0));
    }
    // Only a derived length is capped here; ParseLength already capped a given one.
    if (seconds > kMaxSeconds) {
      throw Refusal{"the render would last " + Format("%.0f", seconds) + " s, longer than " +
                    Format("%.0f", kMaxSeconds) + " s"};
    }
    frames = static_cast<int64_t>(std::ceil(seconds * rate));
  }
  plan.frames = frames;
  std::string error;
  AudioFileRequest request;
  request.path = options.output;
  request.formatName = options.format;
  request.quality = options.quality;
  request.sampleRate = options.rate;
  request.frames = frames;
  request.channels = kOutputChannels;
  // The request carries the frame count and channels, so the file kind can depend on the render's
  // length.
  if (!ChooseAudioFileKind(request, &plan.file, &error)) {
    throw Refusal{error};
  }
  // A given length can end before an excitation starts. Any excitation at or past the last frame
  // is refused rather than silently dropped.
  for (const Excitation& e : plan.excitations) {
    if (e.time.Sample(rate) >= frames) {
      throw Refusal{e.origin + ": starts at " + Format("%.3f", e.time.Seconds(rate)) +
                    " s, after the render's end at " +
                    Format("%.3f", static_cast<double>(frames) / rate) + " s"};
    }
  }

  // Sources are built last because ramps need plan.frames, and tuning needs the preset, the other
  // pins and the excitations.
  BuildSources(plan, sets);
  return plan;
}

}  // namespace vorbel
