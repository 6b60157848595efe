// Writes the bundle's Turtle (manifest.ttl, vorbel.ttl, presets.ttl) from the port table and
// the render tool's presets, so that the description and the code cannot disagree. Fails
// when a port's default is not what the "pluck" preset and the model's own defaults give.
//
// vorbel_lv2_ttl OUTPUT_FOLDER BINARY_FILE_NAME
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "host/streams.h"
#include "instrument/presets.h"
#include "lv2/controls.h"
#include "lv2/ports.h"
#include "se_sdk2/semodule_base.h"

extern "C" SEModuleRecord* SE_CALL makeModule(int32_t index, int32_t processType,
                                              HostCallback hostCallback, void* hostHandle);

namespace vorbel::lv2 {
namespace {

constexpr char kPrefixes[] =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

constexpr char kPresetPrefix[] = "urn:vorbel:string:preset:";

// The shortest decimal that reads back as this float, always with a decimal point (a Turtle
// decimal, never an integer).
std::string Decimal(float value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  std::string s(text, result.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Turtle string with quotes and backslashes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The stream value of a port value, on the pitch scale for both pitch ports (the Pitch
// control names the frequency heard, which the plugin then tunes to).
float StreamValue(const ControlPort& port, float portValue) {
  return port.scale == Scale::kIdentity ? portValue : PitchValue(portValue);
}

// The port value that gives a stream value: for a pitch, the frequency with the fewest
// decimals that converts back to exactly that stream value.
float PortValue(const ControlPort& port, float streamValue) {
  if (port.scale == Scale::kIdentity) return streamValue;
  const double hz = PitchHz(streamValue);
  constexpr int kMaxDecimals = 9;
  for (int decimals = 0; decimals <= kMaxDecimals; ++decimals) {
    const double scale = std::pow(10.0, decimals);
    const float candidate = static_cast<float>(std::round(hz * scale) / scale);
    if (StreamValue(port, candidate) == streamValue) return candidate;
  }
  return static_cast<float>(hz);
}

// The model's default stream value of each control pin, read through its dispatcher.
bool ModelDefaults(float defaults[kControlCount]) {
  SEModuleRecord* record = makeModule(0, 1, nullptr, nullptr);
  if (record == nullptr) return false;
  for (int c = 0; c < kControlCount; ++c) {
    SEPinProperties props{};
    record->dispatcherEntry(record, MOD_GET_PIN_PROPERTIES, kPinFirstControl + c, 0, &props, 0.0f);
    if (props.name == nullptr || std::string(props.name) != kControls[c].pin) return false;
    defaults[c] = DefaultStreamValue(props.defaultText);
  }
  record->dispatcherEntry(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  return true;
}

// Every control's port value under a render tool preset: its setting, or the model default.
bool PresetPortValues(const Preset& preset, const float defaults[kControlCount],
                      float values[kControlCount]) {
  for (int c = 0; c < kControlCount; ++c) values[c] = PortValue(kControls[c], defaults[c]);
  for (const PinSetting& setting : preset.settings) {
    bool found = false;
    for (int c = 0; c < kControlCount; ++c) {
      if (setting.pin == kControls[c].pin) {
        values[c] = PortValue(kControls[c], setting.value);
        found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

void WriteAudioPort(std::ostream& out, int index, const char* direction, const char* symbol,
                    const char* name) {
  out << "    [\n        a lv2:" << direction << "Port , lv2:AudioPort ;\n"
      << "        lv2:index " << index << " ;\n        lv2:symbol \"" << symbol << "\" ;\n"
      << "        lv2:name \"" << name << "\"\n    ]";
}

void WriteDawPlugin(std::ostream& out) {
  out << "<" << kPluginUri << ">\n"
      << "    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
      << "    doap:name \"vorbel\" ;\n"
      << "    rdfs:comment \"Physical strings: with MIDI a polyphonic instrument that plucks a "
         "string at each note; audio into the input excites a string of its own at Pitch.\" ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , log:log ;\n"
      << "    lv2:port\n";
  WriteAudioPort(out, kDawIn, "Input", "in", "Input");
  out << " ,\n";
  WriteAudioPort(out, kDawOut1, "Output", "out1", "Left (pickup 2)");
  out << " ,\n";
  WriteAudioPort(out, kDawOut2, "Output", "out2", "Right (pickup 1)");
  out << " ,\n    [\n        a lv2:InputPort , atom:AtomPort ;\n"
      << "        atom:bufferType atom:Sequence ;\n        atom:supports midi:MidiEvent ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional ;\n"
      << "        lv2:index " << kDawMidi << " ;\n        lv2:symbol \"midi\" ;\n"
      << "        lv2:name \"MIDI in\"\n    ]";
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
      if (point.label == nullptr) continue;
      out << (first ? " ;\n        lv2:scalePoint " : " , ") << "[ rdfs:label \"" << point.label
          << "\" ; rdf:value " << Decimal(point.value) << " ]";
      first = false;
    }
    out << "\n    ]";
  }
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

void WriteCvPlugin(std::ostream& out, const float defaults[kControlCount]) {
  out << "<" << kCvPluginUri << ">\n"
      << "    a lv2:Plugin , lv2:SimulatorPlugin ;\n"
      << "    doap:name \"vorbel CV\" ;\n"
      << "    rdfs:comment \"The string model with every control pin a CV port, read at audio "
         "rate as the model's own streams. Pitches: 0.1 per octave, 0.5 is 440 Hz.\" ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , log:log ;\n"
      << "    lv2:port\n";
  WriteAudioPort(out, kCvIn, "Input", "in", "Input");
  out << " ,\n";
  WriteAudioPort(out, kCvOut1, "Output", "out1", "Left (pickup 2)");
  out << " ,\n";
  WriteAudioPort(out, kCvOut2, "Output", "out2", "Right (pickup 1)");
  for (int c = 0; c < kControlCount; ++c) {
    const ControlPort& port = kControls[c];
    out << " ,\n    [\n        a lv2:InputPort , lv2:CVPort ;\n"
        << "        lv2:index " << kCvFirstControl + c << " ;\n"
        << "        lv2:symbol \"" << port.cvSymbol << "\" ;\n"
        << "        lv2:name \"" << port.name << " (" << port.pin << ")\" ;\n"
        << "        lv2:default " << Decimal(defaults[c]) << "\n    ]";
  }
  out << " .\n";
}

int Run(const std::string& folder, const std::string& binary) {
  float defaults[kControlCount];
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
    if (StreamValue(kControls[c], pluckValues[c]) !=
        StreamValue(kControls[c], kControls[c].defaultValue)) {
      std::cerr << "vorbel_lv2_ttl: lv2/ports.h gives \"" << kControls[c].symbol
                << "\" the default " << kControls[c].defaultValue << ", the \"pluck\" preset "
                << pluckValues[c] << "\n";
      return 1;
    }
  }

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
  WriteDawPlugin(plugins);
  WriteCvPlugin(plugins, defaults);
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
  if (argc != 3) {
    std::cerr << "usage: vorbel_lv2_ttl OUTPUT_FOLDER BINARY_FILE_NAME\n";
    return 2;
  }
  return vorbel::lv2::Run(argv[1], argv[2]);
}
