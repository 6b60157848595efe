// The string model for a JavaScript host (the web page, its audio worklet and the node tests):
// a flat C interface over the module's own exports and record, so the page plays the code that
// every host loads. JavaScript cannot call through the record's entries (function pointers are
// table indices there), so the host is here: a string is the instrument library's
// ModelInstance (makeModule, the dispatcher, the process entry) with a stream for each pin.
//
// A wasm memory that grows detaches every view JavaScript holds of it, so a string or a player
// allocates everything it needs when it is created, and the calls an audio thread makes on it
// (process, events, controls) allocate nothing. (Reading a pitch text or the catalog may
// allocate; the JavaScript side makes its views anew whenever the memory has changed.)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "instrument/instrument.h"
#include "instrument/model_instance.h"
#include "instrument/model_pins.h"
#include "instrument/pin_guide.h"
#include "instrument/pitch.h"
#include "instrument/pluck.h"
#include "instrument/presets.h"
#include "instrument/tuning.h"
#include "se_sdk2/pin_defaults.h"
#include "se_sdk2/semodule_base.h"

extern "C" SEModuleRecord* SE_CALL makeModule(int32_t index, int32_t processType,
                                              HostCallback hostCallback, void* hostHandle);

#define VORBEL_WEB_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace {

constexpr int32_t kLargestBlock = 1 << 16;  // samples per process call
constexpr size_t kTextBytes = 256;          // texts handed in from JavaScript

struct Instance {
  int32_t blockSize = 0;
  std::unique_ptr<float[]> streams[vorbel::kModelPinCount];
  float* pointers[vorbel::kModelPinCount] = {};
  float defaults[vorbel::kModelPinCount] = {};
  std::unique_ptr<vorbel::ModelInstance> model;  // last: closed before its streams go
};

// Scratch memory that exists before any instance: a text from JavaScript, a pluck's burst.
char gText[kTextBytes];
float gBurst[4096];  // a pluck of 4 ms up to a rate of 1 MHz

bool ValidPin(const Instance* instance, int32_t pin) {
  return instance != nullptr && pin >= 0 && pin < vorbel::kModelPinCount;
}

}  // namespace

// An open string at `sampleRate` whose streams take up to `blockSize` samples per call; null
// when the rate is not a positive finite float, the block size is out of range, or the module
// refuses. Its input streams hold the pins' defaults until the caller writes them.
VORBEL_WEB_EXPORT(vorbel_web_create)
Instance* vorbel_web_create(float sampleRate, int32_t blockSize) {
  if (blockSize < 1 || blockSize > kLargestBlock) return nullptr;
  std::unique_ptr<Instance> instance(new (std::nothrow) Instance());
  if (instance == nullptr) return nullptr;
  instance->model = vorbel::ModelInstance::Create(&makeModule, sampleRate);
  if (instance->model == nullptr) return nullptr;
  instance->blockSize = blockSize;
  SEModuleRecord* record = instance->model->record();
  for (int32_t pin = 0; pin < vorbel::kModelPinCount; ++pin) {
    SEPinProperties props{};
    record->dispatcherEntry(record, MOD_GET_PIN_PROPERTIES, pin, 0, &props, 0.0f);
    instance->defaults[pin] =
        pin < vorbel::kModelInputCount ? vorbel::DefaultStreamValue(props.defaultText) : 0.0f;
    instance->streams[pin].reset(new (std::nothrow) float[static_cast<size_t>(blockSize)]);
    if (instance->streams[pin] == nullptr) return nullptr;
    instance->pointers[pin] = instance->streams[pin].get();
    std::fill_n(instance->pointers[pin], blockSize, instance->defaults[pin]);
  }
  // The frame allocates its pin objects at MOD_OPEN: here, not in process.
  instance->model->Open();
  return instance.release();
}

VORBEL_WEB_EXPORT(vorbel_web_destroy) void vorbel_web_destroy(Instance* instance) {
  delete instance;
}

VORBEL_WEB_EXPORT(vorbel_web_pin_count) int32_t vorbel_web_pin_count(const Instance* instance) {
  return instance != nullptr ? vorbel::kModelPinCount : 0;
}

// The pin's name (a C text in the module's memory), or null for a pin that does not exist.
VORBEL_WEB_EXPORT(vorbel_web_pin_name)
const char* vorbel_web_pin_name(const Instance* instance, int32_t pin) {
  return ValidPin(instance, pin) ? vorbel::kModelPinNames[pin] : nullptr;
}

// 1 for an input, 0 for an output, -1 for a pin that does not exist.
VORBEL_WEB_EXPORT(vorbel_web_pin_is_input)
int32_t vorbel_web_pin_is_input(const Instance* instance, int32_t pin) {
  return ValidPin(instance, pin) ? (pin < vorbel::kModelInputCount ? 1 : 0) : -1;
}

// The pin's default, as a stream value.
VORBEL_WEB_EXPORT(vorbel_web_pin_default)
float vorbel_web_pin_default(const Instance* instance, int32_t pin) {
  return ValidPin(instance, pin) ? instance->defaults[pin] : 0.0f;
}

// The pin's stream: blockSize floats that the caller fills (inputs) or reads (outputs).
VORBEL_WEB_EXPORT(vorbel_web_stream)
float* vorbel_web_stream(const Instance* instance, int32_t pin) {
  return ValidPin(instance, pin) ? instance->pointers[pin] : nullptr;
}

// Runs the first `count` samples of every stream through the module; returns the count run
// (0 for a count outside 1..blockSize). Allocates nothing and calls nothing slow: the audio
// thread runs it.
VORBEL_WEB_EXPORT(vorbel_web_process)
int32_t vorbel_web_process(Instance* instance, int32_t count) {
  if (instance == nullptr || count < 1 || count > instance->blockSize) return 0;
  instance->model->Process(instance->pointers, count);
  return count;
}

// A buffer of kTextBytes for a text from JavaScript (zero-terminated), read by the calls below.
VORBEL_WEB_EXPORT(vorbel_web_text) char* vorbel_web_text() { return gText; }

// Reads the text in vorbel_web_text as a pitch ("A2", "C#3", "220Hz", "3V", "0.3"): 1 for a
// note or frequency (vorbel_web_pitch_value then gives Hz), 2 for volts or a stream value (the
// stream value), 0 for anything else.
namespace {
double gPitchValue = 0.0;
}
VORBEL_WEB_EXPORT(vorbel_web_parse_pitch) int32_t vorbel_web_parse_pitch() {
  gText[kTextBytes - 1] = '\0';
  vorbel::PitchRequest request;
  if (!vorbel::ParsePitchRequest(std::string_view(gText), &request)) return 0;
  gPitchValue =
      request.AsksForFrequency() ? request.frequency : static_cast<double>(request.streamValue);
  return request.AsksForFrequency() ? 1 : 2;
}
VORBEL_WEB_EXPORT(vorbel_web_pitch_value) double vorbel_web_pitch_value() { return gPitchValue; }

// The frequency of an equal-tempered MIDI note (69 = A4 = 440 Hz).
VORBEL_WEB_EXPORT(vorbel_web_note_frequency) double vorbel_web_note_frequency(double midiNote) {
  return vorbel::MidiNoteFrequency(midiNote);
}

// The "p.str" value at which the string sounds at `frequency` with the other pins as given
// (stream values), at `sampleRate`: the instrument library's tuning. Tens of microseconds,
// up to milliseconds at the edges of the range: call it when a note starts, not per sample.
VORBEL_WEB_EXPORT(vorbel_web_tune)
float vorbel_web_tune(float sampleRate, double frequency, float pPos, float fLpf, float fPos,
                      float feed, float peakF, float peakQ, float peakAmt) {
  const vorbel::StringSettings settings{pPos, fLpf, fPos, feed, peakF, peakQ, peakAmt};
  return vorbel::TunePitch(frequency, sampleRate, settings).pStr;
}

// A pluck's noise burst for `seed` at `sampleRate` into the buffer vorbel_web_burst; returns
// its length in samples.
VORBEL_WEB_EXPORT(vorbel_web_pluck)
int32_t vorbel_web_pluck(uint32_t seed, double amplitude, float sampleRate) {
  const size_t length = std::min(vorbel::PluckLength(sampleRate), std::size(gBurst));
  vorbel::PluckNoise noise(seed, amplitude);
  for (size_t i = 0; i < length; ++i) gBurst[i] = noise.Next();
  return static_cast<int32_t>(length);
}
VORBEL_WEB_EXPORT(vorbel_web_burst) const float* vorbel_web_burst() { return gBurst; }

namespace {

char gCatalog[16384];

// Writes JSON into gCatalog, cutting at its end (a cut catalog is given as empty).
class CatalogWriter {
 public:
  void Raw(const char* text) {
    while (*text != '\0' && used_ + 1 < sizeof(gCatalog)) gCatalog[used_++] = *text++;
    gCatalog[used_] = '\0';
  }
  // "key":"text" for the key ",name" or "name" (a leading comma is written before it).
  void Text(std::string_view key, std::string_view text) {
    Key(key);
    Quoted(text);
  }
  void Number(std::string_view key, double value) {
    Key(key);
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", value);
    Raw(text);
  }
  bool full() const { return used_ + 1 >= sizeof(gCatalog); }

 private:
  void Key(std::string_view key) {
    if (!key.empty() && key.front() == ',') {
      Raw(",");
      key.remove_prefix(1);
    }
    Quoted(key);
    Raw(":");
  }
  void Quoted(std::string_view text) {
    Raw("\"");
    for (const char c : text) {
      const char escaped[3] = {'\\', c, '\0'};
      const char plain[2] = {c, '\0'};
      Raw(c == '"' || c == '\\' ? escaped : plain);
    }
    Raw("\"");
  }

  size_t used_ = 0;
};

}  // namespace

// What the page shows of the pins and offers as presets, as JSON: {"pins": [{"name", "does",
// "unit", "low", "high", "pitch"}...], "presets": [{"name", "description", "level",
// "settings": {pin: value}}...]}, with stream values and, for the pitch pins, the useful range
// at `sampleRate`. Empty when it would not fit. Call it before creating instances: its first
// call builds the tables.
VORBEL_WEB_EXPORT(vorbel_web_catalog) const char* vorbel_web_catalog(float sampleRate) {
  CatalogWriter out;
  out.Raw("{\"pins\":[");
  const char* separator = "{";
  for (const vorbel::PinGuide& guide : vorbel::PinGuides()) {
    const vorbel::ValueRange range = vorbel::UsefulRange(guide, sampleRate);
    out.Raw(separator);
    separator = ",{";
    out.Text("name", guide.name);
    out.Text(",does", guide.does);
    out.Text(",unit", guide.unit);
    out.Number(",low", range.low);
    out.Number(",high", range.high);
    out.Raw(guide.pitch ? ",\"pitch\":true}" : ",\"pitch\":false}");
  }
  out.Raw("],\"presets\":[");
  separator = "{";
  for (const vorbel::Preset& preset : vorbel::Presets()) {
    out.Raw(separator);
    separator = ",{";
    out.Text("name", preset.name);
    out.Text(",description", preset.description);
    out.Number(",level", preset.pluckAmplitude);
    out.Raw(",\"settings\":{");
    for (size_t i = 0; i < preset.settings.size(); ++i) {
      out.Number((i > 0 ? "," : "") + preset.settings[i].pin, preset.settings[i].value);
    }
    out.Raw("}}");
  }
  out.Raw("]}");
  if (out.full()) gCatalog[0] = '\0';
  return gCatalog;
}

// The instrument (instrument/instrument.h) for the page's worklet and its score renders:
// voices of the same module, notes on and off, the pedal, a bounded loop and the level, so the
// page plays as the LV2 instrument and `vorbel render --score` do. Its streams and controls are
// allocated at creation; the calls below allocate nothing.
namespace {

constexpr int32_t kMostEventsPerBlock = 512;  // more in one block are dropped

// Which of "feed", "f.lpf" and "peak.f" the instrument takes as musical controls (the decay,
// the damping's corner, the resonator's frequency at the presets' rate), as the render tool
// takes them from a preset or the defaults; the others go to the model as they are.
constexpr int32_t kMusicalDecay = 1;
constexpr int32_t kMusicalBrightness = 2;
constexpr int32_t kMusicalPeak = 4;

struct Player {
  Player() {
    std::fill(std::begin(musicalOf), std::end(musicalOf), std::numeric_limits<float>::quiet_NaN());
  }

  std::unique_ptr<vorbel::Instrument> instrument;
  int32_t blockSize = 0;
  std::unique_ptr<float[]> in, left, right;
  vorbel::InstrumentControls controls;
  int32_t musical = 0;
  // The controls the musical ones were last worked out from (their cost is microseconds); NaN
  // matches nothing, so the first block works them out.
  float musicalOf[vorbel::kModelControlCount];
  vorbel::MusicalControls musicalValues;
  vorbel::InstrumentEvent events[kMostEventsPerBlock];
  int32_t eventCount = 0;
};

// Keeps the queue in order of frame as events arrive, those of one frame in their order of
// arrival: each goes after the last one whose frame is not later than its own. Callers queue
// in order of frame, so this is usually an append.
void Queue(Player* player, const vorbel::InstrumentEvent& event) {
  if (player == nullptr || player->eventCount >= kMostEventsPerBlock) return;
  int32_t at = player->eventCount;
  while (at > 0 && player->events[at - 1].frame > event.frame) {
    player->events[at] = player->events[at - 1];
    --at;
  }
  player->events[at] = event;
  ++player->eventCount;
}

}  // namespace

// An instrument of `voices` voices at `sampleRate` for blocks of up to `blockSize` frames;
// null when any of them is out of range or the model refuses.
VORBEL_WEB_EXPORT(vorbel_web_player_create)
Player* vorbel_web_player_create(float sampleRate, int32_t voices, int32_t blockSize) {
  if (blockSize < 1 || blockSize > kLargestBlock || voices < 1 || voices > vorbel::kMaxVoiceCount) {
    return nullptr;
  }
  auto* player = new (std::nothrow) Player();
  if (player == nullptr) return nullptr;
  player->instrument = vorbel::Instrument::Create(&makeModule, sampleRate, voices);
  const size_t frames = static_cast<size_t>(blockSize);
  player->in.reset(new (std::nothrow) float[frames]());
  player->left.reset(new (std::nothrow) float[frames]());
  player->right.reset(new (std::nothrow) float[frames]());
  if (!player->instrument || !player->in || !player->left || !player->right) {
    delete player;
    return nullptr;
  }
  player->blockSize = blockSize;
  // "p.str" as the controls give it, not tuned for an input pitch.
  player->controls.inputPitchHz = std::numeric_limits<double>::quiet_NaN();
  return player;
}

VORBEL_WEB_EXPORT(vorbel_web_player_destroy) void vorbel_web_player_destroy(Player* player) {
  delete player;
}

// The audio input (filled by the caller) and the two outputs, blockSize floats each.
VORBEL_WEB_EXPORT(vorbel_web_player_in) float* vorbel_web_player_in(Player* player) {
  return player != nullptr ? player->in.get() : nullptr;
}
VORBEL_WEB_EXPORT(vorbel_web_player_left) float* vorbel_web_player_left(Player* player) {
  return player != nullptr ? player->left.get() : nullptr;
}
VORBEL_WEB_EXPORT(vorbel_web_player_right) float* vorbel_web_player_right(Player* player) {
  return player != nullptr ? player->right.get() : nullptr;
}
// The controls' stream values in pin order from "p.str" to "o.pos2": the caller writes them,
// and they apply from the next block on (a moved one ramps across that block).
VORBEL_WEB_EXPORT(vorbel_web_player_controls) float* vorbel_web_player_controls(Player* player) {
  return player != nullptr ? player->controls.model : nullptr;
}
VORBEL_WEB_EXPORT(vorbel_web_player_release)
void vorbel_web_player_release(Player* player, double seconds) {
  if (player != nullptr) player->controls.releaseSeconds = seconds;
}

// Which controls are musical from the next block on: kMusicalDecay ("feed"),
// kMusicalBrightness ("f.lpf") and kMusicalPeak ("peak.f"), or'ed; 0 for none.
VORBEL_WEB_EXPORT(vorbel_web_player_musical)
void vorbel_web_player_musical(Player* player, int32_t which) {
  if (player == nullptr) return;
  player->musical = which;
}

// Events at a frame of the next block. A note's pitch: `pStr` NaN tunes it for `hz`, any
// other value is "p.str" as it is.
VORBEL_WEB_EXPORT(vorbel_web_player_note_on)
void vorbel_web_player_note_on(Player* player, int32_t frame, int32_t key, double hz, double level,
                               float pStr) {
  vorbel::InstrumentEvent event;
  event.kind = vorbel::InstrumentEvent::Kind::kNoteOn;
  event.frame = static_cast<uint32_t>(std::max(frame, 0));
  event.key = static_cast<uint8_t>(std::clamp(key, 0, 127));
  event.hz = hz;
  event.level = level;
  event.pStr = pStr;
  Queue(player, event);
}
VORBEL_WEB_EXPORT(vorbel_web_player_note_off)
void vorbel_web_player_note_off(Player* player, int32_t frame, int32_t key) {
  Queue(player, vorbel::NoteOff(static_cast<uint32_t>(std::max(frame, 0)),
                                static_cast<uint8_t>(std::clamp(key, 0, 127))));
}
VORBEL_WEB_EXPORT(vorbel_web_player_controller)
void vorbel_web_player_controller(Player* player, int32_t frame, int32_t number, int32_t value) {
  Queue(player, vorbel::Controller(static_cast<uint32_t>(std::max(frame, 0)),
                                   static_cast<uint8_t>(std::clamp(number, 0, 127)),
                                   static_cast<uint8_t>(std::clamp(value, 0, 127))));
}

// Plays `frames` (1..blockSize) frames: the controls, the queued events in order of frame,
// "in", into left and right. Returns the frames played (0 for a count out of range).
VORBEL_WEB_EXPORT(vorbel_web_player_process)
int32_t vorbel_web_player_process(Player* player, int32_t frames) {
  if (player == nullptr || frames < 1 || frames > player->blockSize) return 0;
  vorbel::InstrumentControls& controls = player->controls;
  if (!std::equal(std::begin(controls.model), std::end(controls.model),
                  std::begin(player->musicalOf))) {
    std::copy(std::begin(controls.model), std::end(controls.model), player->musicalOf);
    player->musicalValues = vorbel::MusicalOf(controls.model);
  }
  const double none = std::numeric_limits<double>::quiet_NaN();
  const vorbel::MusicalControls& musical = player->musicalValues;
  controls.decaySeconds = (player->musical & kMusicalDecay) ? musical.decaySeconds : none;
  controls.brightnessHz = (player->musical & kMusicalBrightness) ? musical.brightnessHz : none;
  controls.peakHz = (player->musical & kMusicalPeak) ? musical.peakHz : none;
  player->instrument->SetControls(controls);
  player->instrument->Process(player->events, static_cast<size_t>(player->eventCount),
                              player->in.get(), player->left.get(), player->right.get(),
                              static_cast<uint32_t>(frames));
  player->eventCount = 0;
  return frames;
}

VORBEL_WEB_EXPORT(vorbel_web_player_sounding)
int32_t vorbel_web_player_sounding(const Player* player) {
  return player != nullptr ? player->instrument->soundingVoices() : 0;
}

// The MIDI note nearest to `hz` (0 to 127), as the render tool keys a score's notes.
VORBEL_WEB_EXPORT(vorbel_web_nearest_key) int32_t vorbel_web_nearest_key(double hz) {
  vorbel::NearestNote nearest;
  return vorbel::NearestNoteOf(hz, &nearest) ? std::clamp(nearest.midiNote, 0, 127) : 0;
}

// The frequency a "p.str" stream value names on the plain scale (0.5 = 440 Hz).
VORBEL_WEB_EXPORT(vorbel_web_nominal_frequency)
double vorbel_web_nominal_frequency(double streamValue) {
  return vorbel::NominalFrequency(streamValue);
}
