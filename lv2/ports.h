// The ports of the two plugins in the bundle, in one table that the plugin code, the
// Turtle generator and the tests share, so that the description never drifts from the code.
#pragma once

#include <cstdint>

#include "instrument/model_pins.h"

namespace vorbel::lv2 {

inline constexpr char kPluginUri[] = "urn:vorbel:string";
inline constexpr char kCvPluginUri[] = "urn:vorbel:string-cv";

// The model's eleven control pins, in pin order ("in" is pin 0, these are pins 1 to 11), named
// from instrument/model_pins.h.
inline constexpr int kControlCount = kModelControlCount;

// How a control port's value becomes the pin's stream value.
enum class Scale {
  kIdentity,  // the port carries the stream value itself
  kPitchHz,   // a frequency in Hz: 0.1 per octave, 440 Hz at 0.5 ("Segment B pitch")
  kTunedHz,   // a frequency in Hz that the input string is tuned to ("Pitch")
  // Musical controls that sound the same at every rate (instrument/instrument.h):
  kDecaySeconds,  // each note's T60, which sets "feed" for the note and the rate ("Decay")
  kBrightnessHz,  // the damping lowpass's corner, which sets "f.lpf" for the rate
  kPeakHz,        // the resonator's frequency, which sets "peak.f" for the rate
};

struct ScalePoint {
  const char* label;
  float value;  // in the port's own units
};

struct ControlPort {
  const char* pin;       // the model's pin name
  const char* symbol;    // the DAW plugin's port symbol
  const char* name;      // what a musician reads
  const char* cvSymbol;  // the CV plugin's port symbol
  Scale scale;
  float minimum, maximum, defaultValue;  // in the port's units
  const char* unit;                      // an LV2 units: term, or null
  bool logarithmic;
  const char* comment;
  ScalePoint points[4];
};

// Defaults: the "pluck" preset of the render tool, and the model's own defaults for pins
// that preset leaves alone (the Turtle generator checks both).
inline constexpr ControlPort kControls[kControlCount] = {
    {kModelPinNames[kPinPStr],
     "pitch",
     "Pitch",
     "p_str",
     Scale::kTunedHz,
     20.0f,
     4000.0f,
     110.0f,
     "hz",
     true,
     "The pitch of the string that the audio input excites, in tune. MIDI notes play strings of "
     "their own.",
     {{"A1", 55.0f}, {"A2", 110.0f}, {"A3", 220.0f}, {"A4", 440.0f}}},
    {kModelPinNames[kPinPPos],
     "segment_b_pitch",
     "Segment B pitch",
     "p_pos",
     Scale::kPitchHz,
     20.0f,
     4000.0f,
     220.0f,
     "hz",
     true,
     "Where the junction sits, as the pitch of segment B alone (higher: a shorter segment B).",
     {}},
    {kModelPinNames[kPinFPos],
     "junction",
     "Junction",
     "f_pos",
     Scale::kIdentity,
     -1.0f,
     0.0f,
     0.0f,
     nullptr,
     false,
     "0 joins both segments into one string; -1 cuts it into two separate strings.",
     {{"two strings", -1.0f}, {"one string", 0.0f}}},
    {kModelPinNames[kPinIPos],
     "excitation_position",
     "Excitation position",
     "i_pos",
     Scale::kIdentity,
     0.0f,
     1.0f,
     0.17f,
     nullptr,
     false,
     "Where the input and the pluck excite the string, as a fraction of its length.",
     {}},
    {kModelPinNames[kPinOPos],
     "pickup1_position",
     "Pickup 1 position",
     "o_pos",
     Scale::kIdentity,
     0.0f,
     1.0f,
     0.12f,
     nullptr,
     false,
     "Where pickup 1 (heard on the right output) sits on the string.",
     {}},
    {kModelPinNames[kPinFeed],
     "decay",
     "Decay",
     "feed",
     Scale::kDecaySeconds,
     0.05f,
     60.0f,
     7.8f,
     "s",
     true,
     "How long each note takes to fall by 60 dB, the same at every pitch and sample rate.",
     {}},
    {kModelPinNames[kPinFLpf],
     "brightness",
     "Brightness",
     "f_lpf",
     Scale::kBrightnessHz,
     100.0f,
     40000.0f,
     14490.0f,
     "hz",
     true,
     "Damping at the ends of segment B, as the corner of its lowpass: higher is brighter and "
     "longer, lower darker and shorter.",
     {}},
    {kModelPinNames[kPinPeakF],
     "peak_frequency",
     "Peak frequency",
     "peak_f",
     Scale::kPeakHz,
     20.0f,
     24000.0f,
     12000.0f,
     "hz",
     true,
     "The frequency of the body resonance (held at half the sample rate).",
     {}},
    {kModelPinNames[kPinPeakQ],
     "peak_q",
     "Peak Q",
     "peak_q",
     Scale::kIdentity,
     0.0f,
     0.99f,
     0.5f,
     nullptr,
     false,
     "How sharp the body resonance is: 0 none, towards 0.99 a ringing peak.",
     {}},
    {kModelPinNames[kPinPeakAmt],
     "peak_mix",
     "Peak mix",
     "peak_amt",
     Scale::kIdentity,
     0.0f,
     1.0f,
     0.0f,
     nullptr,
     false,
     "How much of the body resonance is heard: 0 none, 1 all.",
     {}},
    {kModelPinNames[kPinOPos2],
     "pickup2_position",
     "Pickup 2 position",
     "o_pos2",
     Scale::kIdentity,
     0.0f,
     1.0f,
     0.31f,
     nullptr,
     false,
     "Where pickup 2 (heard on the left output) sits on the string.",
     {}},
};

// The DAW plugin's controls beyond the model's: the instrument's own.
struct InstrumentPort {
  const char* symbol;
  const char* name;
  float minimum, maximum, defaultValue;
  const char* unit;
  bool logarithmic;
  const char* comment;
};
inline constexpr InstrumentPort kReleasePort = {
    "release", "Release",
    0.005f,    10.0f,
    0.3f,      "s",
    true,      "How long a released note takes to die away by 60 dB (the damper)."};

// Port indexes of the DAW plugin: audio in, the stereo pair, MIDI, the model's controls, then
// the instrument's.
enum DawPort : uint32_t {
  kDawIn = 0,
  kDawOut1 = 1,
  kDawOut2 = 2,
  kDawMidi = 3,
  kDawFirstControl = 4,
  kDawRelease = kDawFirstControl + kControlCount,
  kDawPortCount,
};
inline constexpr int kDawControlCount = kDawPortCount - kDawFirstControl;

// Port indexes of the CV plugin: audio in, the stereo pair, then one CV port per control.
enum CvPort : uint32_t {
  kCvIn = 0,
  kCvOut1 = 1,
  kCvOut2 = 2,
  kCvFirstControl = 3,
  kCvPortCount = kCvFirstControl + kControlCount,
};

inline constexpr int kPinCount = kModelPinCount;

}  // namespace vorbel::lv2
