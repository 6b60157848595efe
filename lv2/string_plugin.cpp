#include "lv2/string_plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "lv2/controls.h"

// The module library's own entry point, linked in rather than loaded: the same code a host
// reaches through the library's export.
extern "C" SEModuleRecord* SE_CALL makeModule(int32_t index, int32_t processType,
                                              HostCallback hostCallback, void* hostHandle);

namespace vorbel::lv2 {

namespace {

// Calls into the model are at most this long, so that a frame count always fits its int32.
constexpr uint32_t kMaxCallFrames = 1u << 16;

// A host may hand out fewer frames than asked for; what is connected hears silence.
void Silence(float* out, uint32_t frames) {
  if (out != nullptr) std::fill_n(out, frames, 0.0f);
}

LV2_URID MapUri(const LV2_URID_Map* map, const char* uri) {
  return map != nullptr && map->map != nullptr ? map->map(map->handle, uri) : 0;
}

}  // namespace

// The MIDI events of a host's sequence, one after another. Nothing in the sequence is trusted
// beyond its total size: an event whose body runs past the end ends the reading. Every time is
// taken as frames: the sequence's unit word is left alone, since hosts do not all write it.
class DawPlugin::EventCursor {
 public:
  explicit EventCursor(const DawPlugin& plugin) : plugin_(plugin) {
    const LV2_Atom_Sequence* sequence = plugin.midi_;
    if (sequence == nullptr || plugin.sequenceType_ == 0 ||
        sequence->atom.type != plugin.sequenceType_ ||
        sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) {
      return;
    }
    const auto* body = reinterpret_cast<const uint8_t*>(&sequence->body);
    position_ = body + sizeof(LV2_Atom_Sequence_Body);
    end_ = body + sequence->atom.size;
  }

  // The next event the instrument acts on; false at the end.
  bool Next(InstrumentEvent* event) {
    while (position_ != nullptr &&
           static_cast<size_t>(end_ - position_) >= sizeof(LV2_Atom_Event)) {
      const auto* atomEvent = reinterpret_cast<const LV2_Atom_Event*>(position_);
      const size_t room = static_cast<size_t>(end_ - position_) - sizeof(LV2_Atom_Event);
      const size_t size = atomEvent->body.size;
      if (size > room) break;
      const auto* data = reinterpret_cast<const uint8_t*>(atomEvent + 1);
      const size_t step = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(static_cast<uint32_t>(size));
      position_ += std::min(step, static_cast<size_t>(end_ - position_));
      const int64_t frames = atomEvent->time.frames;
      // Times before the block or beyond it: the instrument holds them in order.
      const auto frame = static_cast<uint32_t>(std::clamp<int64_t>(frames, 0, UINT32_MAX));
      if (atomEvent->body.type == plugin_.midiEventType_ && ReadMidi(data, size, frame, event)) {
        return true;
      }
    }
    position_ = nullptr;
    return false;
  }

 private:
  const DawPlugin& plugin_;
  const uint8_t* position_ = nullptr;
  const uint8_t* end_ = nullptr;
};

std::unique_ptr<DawPlugin> DawPlugin::Create(double sampleRate, const LV2_URID_Map* map,
                                             const LV2_Log_Log* log) {
  std::unique_ptr<DawPlugin> plugin(new (std::nothrow) DawPlugin());
  if (plugin == nullptr) return nullptr;
  // Every voice is made and opened here, its memory touched: nothing of it waits for run().
  plugin->instrument_ = Instrument::Create(&makeModule, sampleRate);
  if (plugin->instrument_ == nullptr) return nullptr;
  plugin->sequenceType_ = MapUri(map, LV2_ATOM__Sequence);
  plugin->midiEventType_ = MapUri(map, LV2_MIDI__MidiEvent);
  plugin->logError_ = MapUri(map, LV2_LOG__Error);
  if (log != nullptr && log->printf != nullptr && plugin->logError_ != 0) {
    plugin->log_ = log;
    plugin->instrument_->SetLog(&DawPlugin::Log, plugin.get());
  }
  for (int c = 0; c < kControlCount; ++c) plugin->heldPort_[c] = kControls[c].defaultValue;
  plugin->heldPort_[kDawRelease - kDawFirstControl] = kReleasePort.defaultValue;
  return plugin;
}

void DawPlugin::Log(void* context, const char* message) {
  const auto* plugin = static_cast<const DawPlugin*>(context);
  plugin->log_->printf(plugin->log_->handle, plugin->logError_, "%s", message);
}

void DawPlugin::Connect(uint32_t port, void* data) {
  if (port == kDawIn) {
    in_ = static_cast<const float*>(data);
  } else if (port == kDawOut1) {
    out1_ = static_cast<float*>(data);
  } else if (port == kDawOut2) {
    out2_ = static_cast<float*>(data);
  } else if (port == kDawMidi) {
    midi_ = static_cast<const LV2_Atom_Sequence*>(data);
  } else if (port >= kDawFirstControl && port < kDawPortCount) {
    control_[port - kDawFirstControl] = static_cast<const float*>(data);
  }
}

void DawPlugin::Activate() {
  instrument_->Reset();
  active_ = true;
}

InstrumentControls DawPlugin::ReadControls() {
  InstrumentControls controls;
  for (int c = 0; c < kDawControlCount; ++c) {
    const float value = control_[c] != nullptr ? *control_[c] : heldPort_[c];
    if (c < kControlCount) {
      heldPort_[c] = HoldInRange(kControls[c], value, heldPort_[c]);
      const double v = heldPort_[c];
      switch (kControls[c].scale) {
        case Scale::kIdentity:
          controls.model[c] = heldPort_[c];
          break;
        case Scale::kPitchHz:
        case Scale::kTunedHz:
          controls.model[c] = PitchValue(heldPort_[c]);
          break;
        case Scale::kDecaySeconds:
          controls.decaySeconds = v;
          break;
        case Scale::kBrightnessHz:
          controls.brightnessHz = v;
          break;
        case Scale::kPeakHz:
          controls.peakHz = v;
          break;
      }
    } else if (!std::isnan(value)) {
      heldPort_[c] = std::clamp(value, kReleasePort.minimum, kReleasePort.maximum);
    }
  }
  controls.inputPitchHz = heldPort_[0];
  controls.releaseSeconds = heldPort_[kDawRelease - kDawFirstControl];
  return controls;
}

void DawPlugin::Run(uint32_t frames) {
  if (frames == 0) return;
  if (out1_ == nullptr || out2_ == nullptr || !active_) {
    Silence(out1_, frames);
    Silence(out2_, frames);
    return;
  }
  instrument_->SetControls(ReadControls());
  instrument_->Begin(in_, out1_, out2_, frames);
  EventCursor events(*this);
  InstrumentEvent event;
  while (events.Next(&event)) instrument_->Event(event);
  instrument_->End();
}

std::unique_ptr<CvPlugin> CvPlugin::Create(double sampleRate, const LV2_URID_Map* map,
                                           const LV2_Log_Log* log) {
  std::unique_ptr<CvPlugin> plugin(new (std::nothrow) CvPlugin());
  if (plugin == nullptr) return nullptr;
  plugin->model_ = ModelInstance::Create(&makeModule, sampleRate);
  if (plugin->model_ == nullptr) return nullptr;
  plugin->model_->Open();  // its memory touched now, not in the first run()
  plugin->logError_ = MapUri(map, LV2_LOG__Error);
  if (log != nullptr && log->printf != nullptr && plugin->logError_ != 0) plugin->log_ = log;
  return plugin;
}

void CvPlugin::Connect(uint32_t port, void* data) {
  if (port < kCvPortCount) ports_[port] = static_cast<float*>(data);
}

void CvPlugin::Activate() { model_->Open(); }

void CvPlugin::Run(uint32_t frames) {
  for (float* port : ports_) {
    if (port == nullptr || !model_->open()) {
      Silence(ports_[kCvOut1], frames);
      Silence(ports_[kCvOut2], frames);
      return;
    }
  }
  bool runaway = false;
  for (uint32_t start = 0; start < frames; start += kMaxCallFrames) {
    const uint32_t count = std::min(kMaxCallFrames, frames - start);
    float* pins[kPinCount];
    pins[kPinIn] = ports_[kCvIn] + start;
    for (int c = 0; c < kControlCount; ++c)
      pins[kPinFirstControl + c] = ports_[kCvFirstControl + c] + start;
    pins[kPinOut1] = ports_[kCvOut1] + start;
    pins[kPinOut2] = ports_[kCvOut2] + start;
    model_->Process(pins, static_cast<int32_t>(count));
    for (int out : {kCvOut1, kCvOut2}) {
      for (uint32_t j = 0; j < count; ++j) {
        runaway = runaway || !(std::fabs(ports_[out][start + j]) < kRunawayLevel);
      }
    }
  }
  if (!runaway) return;
  // Reopening reuses the frame's pin array: no allocation, the lines cleared.
  model_->Open();
  Silence(ports_[kCvOut1], frames);
  Silence(ports_[kCvOut2], frames);
  if (log_ != nullptr && !logged_) {
    logged_ = true;
    log_->printf(log_->handle, logError_,
                 "vorbel CV: the string ran away (its output passed +60 dBFS or stopped being a "
                 "number) and was cleared\n");
  }
}

}  // namespace vorbel::lv2
