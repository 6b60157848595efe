// The two plugins: the DAW plugin (controls, MIDI, audio in, stereo out) and the CV plugin
// (every pin a port), both playing one string model through ModelDriver.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "instrument/pluck.h"
#include "lv2/midi.h"
#include "lv2/model_driver.h"
#include "lv2/ports.h"

namespace vorbel::lv2 {

// Frames the DAW plugin hands the model per process call: its streams are this long, and a
// longer run() goes through in several calls, which changes nothing in the output.
inline constexpr uint32_t kChunkFrames = 1024;
// The audio input is held inside +-this (24 dB above full scale); a non-finite sample is 0.
inline constexpr float kInputLimit = 16.0f;
// Moved controls retune the pitch at most once per this many frames.
inline constexpr uint32_t kRetuneFrames = 64;
// MIDI events retune the pitch at most this often per run (a tuning takes tens of
// microseconds); further pitch events in the same run follow the nominal scale.
inline constexpr int kMaxTuningsPerRun = 32;

class DawPlugin {
 public:
  // Null when the model cannot be made at this rate. Without `map` MIDI is ignored.
  static std::unique_ptr<DawPlugin> Create(double sampleRate, const LV2_URID_Map* map);

  void Connect(uint32_t port, void* data);
  void Activate();  // a silent string; controls start where their ports are, without a ramp
  void Run(uint32_t frames);

  const ModelDriver& driver() const { return *driver_; }

 private:
  DawPlugin() = default;
  struct Segment;
  class EventCursor;
  void ReadTargets();
  bool TunedFor(double hz) const;  // the last tuning was for this frequency and these controls
  float Tuned(double hz);
  double SoundingHz() const;
  void FillSegment(uint32_t from, uint32_t to, uint32_t chunkStart, uint32_t frames);
  void Apply(const MidiMessage& message);
  void ProcessChunk(uint32_t chunkStart, uint32_t count);

  std::unique_ptr<ModelDriver> driver_;
  double sampleRate_ = 0.0;

  // Ports.
  const float* in_ = nullptr;
  float* out1_ = nullptr;
  float* out2_ = nullptr;
  const LV2_Atom_Sequence* midi_ = nullptr;
  const float* control_[kControlCount] = {};

  // URIDs for reading the MIDI sequence; 0 without a map.
  LV2_URID sequenceType_ = 0;
  LV2_URID midiEventType_ = 0;
  LV2_URID frameTimeUnit_ = 0;

  // The model's input streams, kChunkFrames each, in pin order ("in", then the controls).
  std::unique_ptr<float[]> streams_;

  // Controls: the last good port value, the stream value reached at the end of the last
  // block, and this block's target.
  float heldPort_[kControlCount] = {};
  float previous_[kControlCount] = {};
  float target_[kControlCount] = {};
  bool started_ = false;

  // Pitch: the base frequency (the Pitch control or the sounding note), the bend, whether an
  // event has set "p.str" for the rest of this block, and that value.
  float lastPitchPort_ = 0.0f;
  double baseHz_ = 0.0;
  double bendSemitones_ = 0.0;
  bool pitchSetByEvent_ = false;
  float eventPitch_ = 0.0f;
  NoteMemory notes_;

  // The pitch tuning last computed, and what it was computed from.
  double tunedHz_ = -1.0;
  float tunedFor_[kControlCount] = {};
  float tunedValue_ = 0.0f;
  uint64_t framesSinceTuning_ = 0;
  int tuningsThisRun_ = 0;

  // The pluck: the noise of the last note, its length, how much of it has gone in, and the
  // notes struck since activation (each note's seed follows from it).
  PluckNoise noise_{0, 0.0};
  size_t burstLength_ = 0;
  size_t burstPosition_ = 0;
  uint32_t notesStruck_ = 0;
};

class CvPlugin {
 public:
  static std::unique_ptr<CvPlugin> Create(double sampleRate);

  void Connect(uint32_t port, void* data);
  void Activate();
  // The ports go to the model as its streams, unchanged: exactly the module's behaviour.
  void Run(uint32_t frames);

  const ModelDriver& driver() const { return *driver_; }

 private:
  CvPlugin() = default;
  std::unique_ptr<ModelDriver> driver_;
  float* ports_[kCvPortCount] = {};
};

}  // namespace vorbel::lv2
