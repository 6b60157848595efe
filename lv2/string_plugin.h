// The two plugins: the DAW plugin (an instrument of several strings played by MIDI, and an
// effect whose string the audio input excites) and the CV plugin (every pin a port, one
// string model as it is).
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "instrument/instrument.h"
#include "instrument/model_instance.h"
#include "lv2/ports.h"

namespace vorbel::lv2 {

class DawPlugin {
 public:
  // Null when the instrument cannot be made at this rate. Without `map` MIDI is ignored;
  // without `log` a string that runs away is silenced without a word.
  static std::unique_ptr<DawPlugin> Create(double sampleRate, const LV2_URID_Map* map,
                                           const LV2_Log_Log* log);

  void Connect(uint32_t port, void* data);
  void Activate();  // silent strings; controls start where their ports are, without a ramp
  void Run(uint32_t frames);

  const Instrument& instrument() const { return *instrument_; }

 private:
  DawPlugin() = default;
  class EventCursor;
  InstrumentControls ReadControls();
  static void Log(void* context, const char* message);

  std::unique_ptr<Instrument> instrument_;

  // Ports.
  const float* in_ = nullptr;
  float* out1_ = nullptr;
  float* out2_ = nullptr;
  const LV2_Atom_Sequence* midi_ = nullptr;
  const float* control_[kDawControlCount] = {};
  bool active_ = false;

  // URIDs for reading the MIDI sequence and logging; 0 without a map.
  LV2_URID sequenceType_ = 0;
  LV2_URID midiEventType_ = 0;
  LV2_URID logError_ = 0;
  const LV2_Log_Log* log_ = nullptr;

  // The last good value of each control port.
  float heldPort_[kDawControlCount] = {};
};

class CvPlugin {
 public:
  static std::unique_ptr<CvPlugin> Create(double sampleRate, const LV2_URID_Map* map,
                                          const LV2_Log_Log* log);

  void Connect(uint32_t port, void* data);
  void Activate();
  // The ports go to the model as its streams, unchanged: exactly the module's behaviour. A
  // string whose output passes kRunawayLevel or stops being a number is cleared (its block
  // silenced) and plays again from the next block.
  void Run(uint32_t frames);

  const ModelInstance& model() const { return *model_; }

 private:
  CvPlugin() = default;
  std::unique_ptr<ModelInstance> model_;
  float* ports_[kCvPortCount] = {};
  const LV2_Log_Log* log_ = nullptr;
  LV2_URID logError_ = 0;
  bool logged_ = false;
};

}  // namespace vorbel::lv2
