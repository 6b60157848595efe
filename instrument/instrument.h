// The playable instrument: several voices, each one instance of the string model, driven by
// timestamped note, controller and bend events a block at a time. Every front end (the LV2
// plugin, the render tool's scores, a web page) plays through this, so the same events give
// the same bits everywhere. Standard C++ only: no threads, no files, no system calls.
//
// Voices: a note takes a free voice, then the one released longest ago, then the oldest note;
// a key struck again restrikes its own voice (the string keeps ringing and is plucked anew).
// A voice taken for another key is cleared first, so a note sounds the same whatever the voice
// played before. Note-off damps the string to -60 dB over the release time; the sustain pedal
// (controller 64) holds released notes until it is lifted; all notes off (123, and the mode
// messages 124 to 127 that imply it) damps every note within kAllNotesOffSeconds, pedal or
// not; all sound off (120) clears every voice at once. Voices that have fallen silent stop
// costing anything.
//
// No runaway: every control is held inside the range where the model is defined, and the loop
// gain of segment B (the resonator's largest gain times "feed" squared) is bounded below 1 by
// lowering "feed" where the resonator needs it (LoopSafeFeed). Beyond that (a loud input), a
// voice whose output passes kRunawayLevel or stops being finite is cleared within the span it
// happened in, the front end's log hears of it once, and the next note plays.
//
// Level: note voices are mixed at kVoiceGain and the mix passes a soft limiter (SoftLimit):
// transparent below kLimiterKnee, never beyond full scale, memoryless (no latency, two
// divisions a sample), so a chord of eight notes at full velocity stays within full scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "instrument/model_instance.h"
#include "instrument/model_pins.h"

namespace vorbel {

inline constexpr int kDefaultVoiceCount = 8;
inline constexpr int kMaxVoiceCount = 32;
inline constexpr double kDefaultReleaseSeconds = 0.3;
inline constexpr double kMinReleaseSeconds = 0.005;
inline constexpr double kMaxReleaseSeconds = 10.0;
inline constexpr double kAllNotesOffSeconds = 0.03;
// A note's pluck: its level at full velocity (the render tool's pluck level).
inline constexpr double kFullVelocityLevel = 0.4;
inline constexpr double kVoiceGain = 0.5;
inline constexpr double kLimiterKnee = 0.5;
inline constexpr float kRunawayLevel = 1000.0f;  // +60 dBFS: far beyond anything in range
inline constexpr double kBendSemitones = 2.0;    // the full pitch wheel
// The audio input is held inside +-this (24 dB above full scale); a non-finite sample is 0.
inline constexpr float kInputLimit = 16.0f;

// Full scale and below pass unchanged up to the knee; above it the curve bends smoothly
// (slope 1 at the knee) towards +-1, which it never reaches. NaN gives 0.
float SoftLimit(float x);

// The largest "feed" no greater than `feed` at which segment B's loop, with the resonator at
// "peak.f", "peak.q", "peak.amt" and the junction at "f.pos", cannot grow. All arguments are
// stream values already held in their ranges (see InstrumentControls::Held).
float LoopSafeFeed(float feed, float fPos, float peakF, float peakQ, float peakAmt);

// Musical controls, the same sound at every rate: the stream values that give them.
// The damping lowpass's corner in Hz: "f.lpf" = 1 - e^(-2 pi hz / rate), its pole's distance
// from 1, so that the lowpass (1 at 0 Hz, half power near `hz`) is the same curve in Hz.
float BrightnessValue(double hz, double sampleRate);
// The resonator's frequency in Hz: "peak.f" = 2 hz / rate, held at 1 (the Nyquist frequency).
float PeakFrequencyValue(double hz, double sampleRate);

// The value at frame i of n of a straight ramp from `from` (the value before the block) to
// `to`, which the block's last frame reaches exactly: no step at either end.
float RampValue(float from, float to, uint32_t i, uint32_t n);
// The "feed" at which a note at `noteHz` falls by 60 dB in `seconds`: in each of its periods
// the wave passes "feed" four times round the whole string (twice round segment B when the
// junction cuts it, "f.pos" -0.5 or below), the damping lowpass twice and the resonator's mix
// once, so feed = (10^(-3 / (seconds noteHz)) / (|D(noteHz)|^2 |R(noteHz)|))^(1/passes), at
// most 1. The other arguments are stream values.
float DecayFeed(double seconds, double noteHz, double sampleRate, float fLpf, float fPos,
                float peakF, float peakQ, float peakAmt, double delayLoss = 1.0);
// What the loop's linearly interpolated delays take from a note at `noteHz` each period (its
// amplitude gain, 1 for whole-sample delays), with the string's lengths as the model takes them
// for "p.str" `pStr`: each pass through a delay of fraction f keeps |1 - f + f e^-iw|, and a
// period passes segment A's and B's delays twice each (B's alone when the junction cuts it).
// DecayFeed's `delayLoss`.
double DelayLoss(float pStr, double noteHz, double sampleRate, float pPos, float fLpf, float fPos);
// The same three back: what a stream value means at a rate (for a note, for the decay).
double BrightnessHzOf(float fLpf, double sampleRate);
double PeakHzOf(float peakF, double sampleRate);
double DecaySecondsOf(float feed, double noteHz, double sampleRate, float fLpf, float fPos,
                      float peakF, float peakQ, float peakAmt);
// Presets are written in stream values; their musical controls are taken at this rate and,
// for the decay, for this note (A2), to four significant digits: there a preset sounds close
// to its stream values (the decay also makes up for the interpolated delays), and at every
// other rate it sounds the same.
inline constexpr double kPresetRate = 48000.0;
inline constexpr double kPresetNoteHz = 110.0;
struct MusicalControls {
  double decaySeconds = 0.0, brightnessHz = 0.0, peakHz = 0.0;
};
// From stream values of the eleven controls, in pin order from "p.str".
MusicalControls MusicalOf(const float model[kModelControlCount]);
// A number rounded to four significant digits.
double FourDigits(double value);

inline constexpr double kMinDecaySeconds = 0.01;
inline constexpr double kMaxDecaySeconds = 100.0;

struct InstrumentControls {
  // Stream values of the model's controls in pin order from "p.str" (index 0, which only the
  // input string reads: see inputPitchHz) to "o.pos2".
  float model[kModelControlCount] = {0.3f,  0.4f, 0.0f, 0.17f, 0.12f, 0.998f,
                                     0.85f, 0.5f, 0.5f, 0.0f,  0.31f};
  // The pitch of the string that the audio input excites, in Hz (played in tune); NaN or 0
  // leaves model[0] as it is.
  double inputPitchHz = 110.0;
  double releaseSeconds = kDefaultReleaseSeconds;
  // Musical controls, NaN to use the stream value in `model` as it is (raw, as the CV plugin
  // and the render tool's --set give them): each note's T60 (replacing "feed"), the damping's
  // corner in Hz (replacing "f.lpf") and the resonator's frequency in Hz (replacing "peak.f").
  double decaySeconds = std::numeric_limits<double>::quiet_NaN();
  double brightnessHz = std::numeric_limits<double>::quiet_NaN();
  double peakHz = std::numeric_limits<double>::quiet_NaN();

  // The same with every value held where the model is defined and the loop stays bounded:
  // positions and "f.lpf" in [0, 1], "f.pos" in [-1, 0], "peak.f" in [0, 1], "peak.q" in
  // [0, kMaxPeakQ], "peak.amt" in [0, 1], "feed" in [0, 1]; pitches finite; NaN gives the
  // value in `fallback`.
  InstrumentControls Held(const InstrumentControls& fallback) const;
};
inline constexpr float kMaxPeakQ = 0.999f;

struct InstrumentEvent {
  enum class Kind : uint8_t {
    kNoteOn,      // key, hz, level, pStr
    kNoteOff,     // key
    kController,  // key: the controller number, value: 0..127
    kPitchBend,   // bend: -8192..8191
  };
  Kind kind = Kind::kNoteOn;
  uint32_t frame = 0;  // within the block; events are held in order
  uint8_t key = 0;
  uint8_t value = 0;
  int16_t bend = 0;
  double hz = 0.0;     // the note's frequency, played in tune
  double level = 0.0;  // the pluck's amplitude
  float pStr = 0.0f;   // NaN: tune for hz; otherwise this "p.str", as it is (bend still moves it)
};

// A MIDI note at a velocity (1..127): the equal-tempered frequency, tuned, plucked at
// kFullVelocityLevel * velocity / 127.
InstrumentEvent MidiNoteOn(uint32_t frame, uint8_t key, uint8_t velocity);
InstrumentEvent NoteOff(uint32_t frame, uint8_t key);
InstrumentEvent Controller(uint32_t frame, uint8_t number, uint8_t value);
InstrumentEvent PitchBend(uint32_t frame, int16_t bend);
// Reads one MIDI message of `size` bytes at `frame`. False for anything the instrument does not
// act on: other messages, too few bytes, data bytes with the top bit set, system messages. A
// note on with velocity 0 is a note off, as MIDI has it.
bool ReadMidi(const uint8_t* bytes, size_t size, uint32_t frame, InstrumentEvent* event);

class Instrument {
 public:
  // Null when the rate is not usable or the model makes no instance. Allocates every voice
  // and buffer and opens every voice, touching all of their memory.
  static std::unique_ptr<Instrument> Create(MakeModuleFunction makeModule, double sampleRate,
                                            int voiceCount = kDefaultVoiceCount);
  ~Instrument();

  // Every voice cleared, nothing held, the bend centred; the next block's controls apply
  // without a ramp. No allocation.
  void Reset();
  // The controls for the next block: a control that moved ramps straight across it.
  void SetControls(const InstrumentControls& controls);
  // One log line for the front end, at most once per instance (a voice that ran away).
  void SetLog(void (*log)(void* context, const char* message), void* context);

  // A block of `frames` frames: Begin, then the block's events in order of frame (a frame
  // before the last one or beyond the block is held to the nearest it may take), then End.
  // `in` may be null (silence); `left` and `right` receive the mix. Allocates nothing, locks
  // nothing, calls nothing slow: the tuning (tens of microseconds) runs at most
  // kMaxTuningsPerBlock times a block, and later notes in the block follow the nominal scale
  // from their voice's last tuning.
  void Begin(const float* in, float* left, float* right, uint32_t frames);
  void Event(const InstrumentEvent& event);
  void End();
  // Begin, every event, End.
  void Process(const InstrumentEvent* events, size_t count, const float* in, float* left,
               float* right, uint32_t frames);

  int voiceCount() const;
  int soundingVoices() const;  // note voices that are being processed
  bool pedalDown() const;

 private:
  struct Impl;
  explicit Instrument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline constexpr int kMaxTuningsPerBlock = 24;

}  // namespace vorbel
