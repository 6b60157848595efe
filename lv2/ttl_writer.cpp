// Writes the bundle's Turtle (manifest.ttl, vorbel.ttl, presets.ttl) from the port table and
// the render tool's presets, so that the description and the code cannot disagree. Fails
// when a port's default is not what the "pluck" preset and the model's own defaults give.
//
// vorbel_lv2_ttl OUTPUT_FOLDER BINARY_FILE_NAME
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "instrument/instrument.h"
#include "instrument/presets.h"
#include "lv2/controls.h"
#include "lv2/ports.h"
#include "se_sdk2/pin_defaults.h"
#include "se_sdk2/semodule_base.h"

// The module's entry point, declared here so that ModelDefaults can make one instance at index 0,
// with no host callback or handle, and ask it for its pins.
extern "C" SEModuleRecord* SE_CALL makeModule(int32_t index, int32_t processType,
                                              HostCallback hostCallback, void* hostHandle);

namespace vorbel::lv2 {
namespace {

// Written at the head of each of the three files, so that every file parses without the others.
constexpr char kPrefixes[] =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A preset's URI is this prefix followed by the preset's name as it stands.
constexpr char kPresetPrefix[] = "urn:vorbel:string:preset:";

// The shortest decimal that reads back as this float, always with a decimal point (a Turtle
// decimal, never an integer).
std::string Decimal(float value) {
  // Fixed notation without a precision gives the shortest text that reads back as the same float;
  // 64 characters hold even the largest float, whose integer part has 39 digits.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string s(text, result.ptr);
  // For example, 440.0f prints as "440" and becomes "440.0", while 0.1f stays "0.1".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Turtle string with quotes and backslashes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // For example, the text a"b comes out as "a\"b" with its surrounding quotes.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The stream value of a port value, on the pitch scale for both pitch ports (the Pitch
// control names the frequency heard, which the plugin then tunes to), the musical ones at the
// presets' rate and note with the other pins at `streams`.
float StreamValue(const ControlPort& port, float portValue, const float streams[kControlCount]) {
  // Pin numbers start at kPinFirstControl, so the pin number minus that offset is its index into
  // `streams`.
  const auto at = [&](int pin) { return streams[pin - kPinFirstControl]; };
  switch (port.scale) {
    case Scale::kIdentity:
      return portValue;
    case Scale::kPitchHz:
    case Scale::kTunedHz:
      return PitchValue(portValue);
    case Scale::kDecaySeconds:
      // Only the decay depends on the other pins: the stream value for a given decay time changes
      // with the lowpass, position and peak settings, taken here from `streams`.
      return DecayFeed(portValue, kPresetNoteHz, kPresetRate, at(kPinFLpf), at(kPinFPos),
                       at(kPinPeakF), at(kPinPeakQ), at(kPinPeakAmt));
    case Scale::kBrightnessHz:
      return BrightnessValue(portValue, kPresetRate);
    case Scale::kPeakHz:
      return PeakFrequencyValue(portValue, kPresetRate);
  }
  // Reached only by a scale value that the switch does not name.
  return portValue;
}

// The port value that gives a stream value: for a pitch, the frequency with the fewest
// decimals that converts back to exactly that stream value; for a musical control its value
// at the presets' rate and note, to four digits, held in the port's range.
float PortValue(const ControlPort& port, float streamValue, const float streams[kControlCount]) {
  // Gives every musical control its value under all the streams together, so the decay is read
  // with the other pins as they are.
  const MusicalControls musical = MusicalOf(streams);
  const auto held = [&](double v) {
    return std::clamp(static_cast<float>(v), port.minimum, port.maximum);
  };
  switch (port.scale) {
    case Scale::kIdentity:
      return streamValue;
    case Scale::kPitchHz:
    case Scale::kTunedHz:
      // Both pitch scales leave the switch for the search below.
      break;
    case Scale::kDecaySeconds:
      return held(musical.decaySeconds);
    case Scale::kBrightnessHz:
      return held(musical.brightnessHz);
    case Scale::kPeakHz:
      return held(musical.peakHz);
  }
  // StreamValue reads no streams for the pitch scales, so whichever array is passed here does not
  // change the result.
  const float* none = streams;
  const double hz = PitchHz(streamValue);
  constexpr int kMaxDecimals = 9;
  // Tries 0 to 9 decimals and keeps the first candidate that maps back to the same stream value
  // exactly; say hz is 261.6255653 and 261.63 already converts back to the same float, then 261.63
  // is written.
  for (int decimals = 0; decimals <= kMaxDecimals; ++decimals) {
    const double scale = std::pow(10.0, decimals);
    const float candidate = static_cast<float>(std::round(hz * scale) / scale);
    if (StreamValue(port, candidate, none) == streamValue) return candidate;
  }
  // When no rounding up to 9 decimals matches, the frequency is returned as the nearest float.
  return static_cast<float>(hz);
}

// The model's default stream value of each control pin, read through its dispatcher.
bool ModelDefaults(float defaults[kControlCount]) {
  SEModuleRecord* record = makeModule(0, 1, nullptr, nullptr);
  if (record == nullptr) return false;
  for (int c = 0; c < kControlCount; ++c) {
    SEPinProperties props{};
    // The name check below makes sure that pin kPinFirstControl + c is the control at index c of
    // kControls, because every other function relies on that order.
    record->dispatcherEntry(record, MOD_GET_PIN_PROPERTIES, kPinFirstControl + c, 0, &props, 0.0f);
    if (props.name == nullptr || std::string(props.name) != kControls[c].pin) return false;
    defaults[c] = DefaultStreamValue(props.defaultText);
  }
  // The instance is closed only once every pin has been read and matched.
  record->dispatcherEntry(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  return true;
}

// Every control's stream value under a render tool preset: its setting, or the model default.
bool PresetStreams(const Preset& preset, const float defaults[kControlCount],
                   float streams[kControlCount]) {
  // Pins that the preset does not set keep the model's default.
  std::copy_n(defaults, kControlCount, streams);
  for (const PinSetting& setting : preset.settings) {
    bool found = false;
    for (int c = 0; c < kControlCount; ++c) {
      // The loop does not stop at the first match, and a later setting of the same pin overwrites
      // an earlier one.
      if (setting.pin == kControls[c].pin) {
        streams[c] = setting.value;
        found = true;
      }
    }
    // A setting whose pin has no control fails the whole preset.
    if (!found) return false;
  }
  return true;
}

// Every control's port value under a render tool preset.
bool PresetPortValues(const Preset& preset, const float defaults[kControlCount],
                      float values[kControlCount]) {
  float streams[kControlCount];
  if (!PresetStreams(preset, defaults, streams)) return false;
  // Every control is given all the streams, because the decay's port value depends on the other
  // pins.
  for (int c = 0; c < kControlCount; ++c) values[c] = PortValue(kControls[c], streams[c], streams);
  return true;
}

// An audio port; the outputs belong to the plugin's stereo group, out1 on the left.
void WriteAudioPort(std::ostream& out, const char* plugin, int index, const char* direction,
                    const char* symbol, const char* name) {
  out << "    [\n        a lv2:" << direction << "Port , lv2:AudioPort ;\n"
      << "        lv2:index " << index << " ;\n        lv2:symbol \"" << symbol << "\" ;\n";
  // Only the two outputs join the stereo group, and the input gets no designation.
  const std::string side = symbol == std::string("out1")   ? "left"
                           : symbol == std::string("out2") ? "right"
                                                           : "";
  if (!side.empty()) {
    out << "        pg:group <" << plugin << "#out> ;\n"
        << "        lv2:designation pg:" << side << " ;\n";
  }
  out << "        lv2:name \"" << name << "\"\n    ]";
}

// Who makes the plugins, and which version (the project's) they are.
void WriteProject(std::ostream& out, const char* plugin) {
  // The minor and micro version numbers come from the VORBEL_VERSION_MINOR and
  // VORBEL_VERSION_PATCH macros, which the build must define.
  out << "    doap:maintainer [ a foaf:Person ; foaf:name \"the vorbel developers\" ] ;\n"
      << "    lv2:minorVersion " << VORBEL_VERSION_MINOR << " ;\n"
      << "    lv2:microVersion " << VORBEL_VERSION_PATCH << " ;\n"
      << "    pg:mainOutput <" << plugin << "#out> ;\n";
}

// The stereo pair of a plugin's outputs.
void WriteOutputGroup(std::ostream& out, const char* plugin) {
  out << "<" << plugin << "#out>\n    a pg:StereoGroup , pg:OutputGroup ;\n"
      << "    lv2:symbol \"out\" ;\n    rdfs:label \"Output\" .\n\n";
}

void WriteDawPlugin(std::ostream& out) {
  out << "<" << kPluginUri << ">\n"
      << "    a lv2:Plugin , lv2:InstrumentPlugin , doap:Project ;\n"
      << "    doap:name \"vorbel\" ;\n";
  WriteProject(out, kPluginUri);
  out << "    rdfs:comment \"Physical strings: with MIDI a polyphonic instrument that plucks a "
         "string at each note; audio into the input excites a string of its own at Pitch.\" ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , log:log ;\n"
      << "    lv2:port\n";
  WriteAudioPort(out, kPluginUri, kDawIn, "Input", "in", "Input");
  out << " ,\n";
  WriteAudioPort(out, kPluginUri, kDawOut1, "Output", "out1", "Left (pickup 2)");
  out << " ,\n";
  WriteAudioPort(out, kPluginUri, kDawOut2, "Output", "out2", "Right (pickup 1)");
  out << " ,\n    [\n        a lv2:InputPort , atom:AtomPort ;\n"
      << "        atom:bufferType atom:Sequence ;\n        atom:supports midi:MidiEvent ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional ;\n"
      << "        lv2:index " << kDawMidi << " ;\n        lv2:symbol \"midi\" ;\n"
      << "        lv2:name \"MIDI in\"\n    ]";
  // Control ports follow kControls in order, at indices counted from kDawFirstControl, so the port
  // index minus kDawFirstControl is the control's index.
  for (int c = 0; c < kControlCount; ++c) {
    const ControlPort& port = kControls[c];
    out << " ,\n    [\n        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << kDawFirstControl + c << " ;\n"
        << "        lv2:symbol \"" << port.symbol << "\" ;\n"
        << "        lv2:name \"" << port.name << "\" ;\n"
        << "        rdfs:comment " << Quoted(port.comment) << " ;\n"
        << "        lv2:default " << Decimal(port.defaultValue) << " ;\n"
        << "        lv2:minimum " << Decimal(port.minimum) << " ;\n"
        << "        lv2:maximum " << Decimal(port.maximum);
    if (port.unit != nullptr) out << " ;\n        units:unit units:" << port.unit;
    if (port.logarithmic) out << " ;\n        lv2:portProperty pprops:logarithmic";
    bool first = true;
    for (const ScalePoint& point : port.points) {
      // Scale points without a label are left out; `first` decides between the property name and
      // the comma separator.
      if (point.label == nullptr) continue;
      out << (first ? " ;\n        lv2:scalePoint " : " , ") << "[ rdfs:label \"" << point.label
          << "\" ; rdf:value " << Decimal(point.value) << " ]";
      first = false;
    }
    out << "\n    ]";
  }
  // The release port comes after the controls and, unlike them, always writes its unit.
  const InstrumentPort& release = kReleasePort;
  out << " ,\n    [\n        a lv2:InputPort , lv2:ControlPort ;\n"
      << "        lv2:index " << kDawRelease << " ;\n"
      << "        lv2:symbol \"" << release.symbol << "\" ;\n"
      << "        lv2:name \"" << release.name << "\" ;\n"
      << "        rdfs:comment " << Quoted(release.comment) << " ;\n"
      << "        lv2:default " << Decimal(release.defaultValue) << " ;\n"
      << "        lv2:minimum " << Decimal(release.minimum) << " ;\n"
      << "        lv2:maximum " << Decimal(release.maximum) << " ;\n"
      << "        units:unit units:" << release.unit;
  if (release.logarithmic) out << " ;\n        lv2:portProperty pprops:logarithmic";
  out << "\n    ] .\n\n";
}

// `defaults` holds stream values, not port values, because CV ports carry the model's streams
// unchanged.
void WriteCvPlugin(std::ostream& out, const float defaults[kControlCount]) {
  out << "<" << kCvPluginUri << ">\n"
      << "    a lv2:Plugin , lv2:SimulatorPlugin , doap:Project ;\n"
      << "    doap:name \"vorbel CV\" ;\n";
  WriteProject(out, kCvPluginUri);
  out << "    rdfs:comment \"The string model with every control pin a CV port, read at audio "
         "rate as the model's own streams. Pitches: 0.1 per octave, 0.5 is 440 Hz.\" ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , log:log ;\n"
      << "    lv2:port\n";
  WriteAudioPort(out, kCvPluginUri, kCvIn, "Input", "in", "Input");
  out << " ,\n";
  WriteAudioPort(out, kCvPluginUri, kCvOut1, "Output", "out1", "Left (pickup 2)");
  out << " ,\n";
  WriteAudioPort(out, kCvPluginUri, kCvOut2, "Output", "out2", "Right (pickup 1)");
  // CV ports are given a default but no range, and each port's name shows its pin.
  for (int c = 0; c < kControlCount; ++c) {
    const ControlPort& port = kControls[c];
    out << " ,\n    [\n        a lv2:InputPort , lv2:CVPort ;\n"
        << "        lv2:index " << kCvFirstControl + c << " ;\n"
        << "        lv2:symbol \"" << port.cvSymbol << "\" ;\n"
        << "        lv2:name \"" << port.name << " (" << port.pin << ")\" ;\n"
        << "        lv2:default " << Decimal(defaults[c]) << "\n    ]";
  }
  // The full stop closes the CV plugin's description; its output group follows from Run.
  out << " .\n";
}

int Run(const std::string& folder, const std::string& binary) {
  float defaults[kControlCount];
  // Stops before any file is opened, so a mismatch between the model and the port table writes
  // nothing.
  if (!ModelDefaults(defaults)) {
    std::cerr << "vorbel_lv2_ttl: the model's pins are not the ones in lv2/ports.h\n";
    return 1;
  }
  const Preset* pluck = FindPreset("pluck");
  float pluckValues[kControlCount];
  if (pluck == nullptr || !PresetPortValues(*pluck, defaults, pluckValues)) {
    std::cerr << "vorbel_lv2_ttl: no usable \"pluck\" preset\n";
    return 1;
  }
  for (int c = 0; c < kControlCount; ++c) {
    // The comparison is exact: the default in lv2/ports.h must equal, to the last bit, the port
    // value that PortValue derives from the pluck's streams.
    if (pluckValues[c] != kControls[c].defaultValue) {
      std::cerr << "vorbel_lv2_ttl: lv2/ports.h gives \"" << kControls[c].symbol
                << "\" the default " << kControls[c].defaultValue << ", the \"pluck\" preset "
                << pluckValues[c] << "\n";
      return 1;
    }
  }

  // The manifest lists both plugins first, and the loop below then adds each preset to it.
  std::ofstream manifest(folder + "/manifest.ttl");
  manifest << kPrefixes;
  for (const char* uri : {kPluginUri, kCvPluginUri}) {
    manifest << "<" << uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary << "> ;\n"
             << "    rdfs:seeAlso <vorbel.ttl> .\n\n";
  }
  std::ofstream presets(folder + "/presets.ttl");
  presets << kPrefixes;
  for (const Preset& preset : Presets()) {
    float values[kControlCount];
    // A failure here returns with the manifest and presets already partly written.
    if (!PresetPortValues(preset, defaults, values)) {
      std::cerr << "vorbel_lv2_ttl: preset \"" << preset.name << "\" sets a pin with no port\n";
      return 1;
    }
    const std::string uri = kPresetPrefix + preset.name;
    manifest << "<" << uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << kPluginUri
             << "> ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
    presets << "<" << uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << kPluginUri
            << "> ;\n    rdfs:label \"" << preset.name << "\" ;\n"
            << "    rdfs:comment " << Quoted(preset.description) << " ;\n    lv2:port";
    for (int c = 0; c < kControlCount; ++c) {
      presets << (c == 0 ? "\n" : " ,\n") << "        [ lv2:symbol \"" << kControls[c].symbol
              << "\" ; pset:value " << Decimal(values[c]) << " ]";
    }
    presets << " .\n\n";
  }
  std::ofstream plugins(folder + "/vorbel.ttl");
  plugins << kPrefixes;
  // The CV ports' defaults are the pluck's stream values: a host that leaves them at their
  // defaults hears a ringing string, not the model's silent defaults ("feed" 0).
  float pluckStreams[kControlCount];
  // The result is not checked, because the same call with the same inputs already succeeded inside
  // PresetPortValues for the pluck.
  PresetStreams(*pluck, defaults, pluckStreams);
  WriteDawPlugin(plugins);
  WriteOutputGroup(plugins, kPluginUri);
  WriteCvPlugin(plugins, pluckStreams);
  plugins << "\n";
  WriteOutputGroup(plugins, kCvPluginUri);
  // Closing flushes each file, and its stream state then shows any failure to open or write it;
  // the first failing file ends the run with 1.
  for (std::ofstream* file : {&manifest, &presets, &plugins}) {
    file->close();
    if (!*file) {
      std::cerr << "vorbel_lv2_ttl: cannot write into " << folder << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace vorbel::lv2

int main(int argc, char** argv) {
  // A usage error exits with 2, which keeps it apart from the 1 that Run returns for a failed
  // check or write.
  if (argc != 3) {
    std::cerr << "usage: vorbel_lv2_ttl OUTPUT_FOLDER BINARY_FILE_NAME\n";
    return 2;
  }
  return vorbel::lv2::Run(argv[1], argv[2]);
}
