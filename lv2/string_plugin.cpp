#include "lv2/string_plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "lv2/controls.h"
#include "lv2/instrument_link.h"

namespace vorbel::lv2 {

namespace {

// Calls into the model are at most this long, so that a frame count always fits its int32.
constexpr uint32_t kMaxCallFrames = 1u << 16;
constexpr uint32_t kFirstSeed = 1;  // the render tool's default seed for its first pluck
constexpr double kMaxVelocity = 127.0;

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

float SafeInput(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -kInputLimit, kInputLimit);
}

// A host may hand out fewer frames than asked for; what is connected hears silence.
void Silence(float* out, uint32_t frames) {
  if (out != nullptr) std::fill_n(out, frames, 0.0f);
}

}  // namespace

// The next MIDI message of a host's sequence that the plugin acts on. Nothing in the
// sequence is trusted beyond its total size: an event whose body runs past the end ends the
// reading, and times are held in order inside the block.
class DawPlugin::EventCursor {
 public:
  EventCursor(const DawPlugin& plugin, uint32_t frames) : plugin_(plugin), frames_(frames) {
    const LV2_Atom_Sequence* sequence = plugin.midi_;
    if (sequence == nullptr || plugin.sequenceType_ == 0 ||
        sequence->atom.type != plugin.sequenceType_ ||
        sequence->atom.size < sizeof(LV2_Atom_Sequence_Body)) {
      return;
    }
    const auto* body = reinterpret_cast<const uint8_t*>(&sequence->body);
    position_ = body + sizeof(LV2_Atom_Sequence_Body);
    end_ = body + sequence->atom.size;
    framesUnit_ = sequence->body.unit == 0 || sequence->body.unit == plugin.frameTimeUnit_;
    Advance();
  }

  bool pending() const { return pending_; }
  uint32_t frame() const { return frame_; }
  const MidiMessage& message() const { return message_; }

  void Advance() {
    pending_ = false;
    while (position_ != nullptr &&
           static_cast<size_t>(end_ - position_) >= sizeof(LV2_Atom_Event)) {
      const auto* event = reinterpret_cast<const LV2_Atom_Event*>(position_);
      const size_t room = static_cast<size_t>(end_ - position_) - sizeof(LV2_Atom_Event);
      const size_t size = event->body.size;
      if (size > room) break;
      const auto* data = reinterpret_cast<const uint8_t*>(event + 1);
      const size_t step = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(static_cast<uint32_t>(size));
      position_ += std::min(step, static_cast<size_t>(end_ - position_));
      if (event->body.type != plugin_.midiEventType_ || !ReadMidiMessage(data, size, &message_)) {
        continue;
      }
      int64_t time = framesUnit_ ? event->time.frames : last_;
      time = std::clamp<int64_t>(time, last_, static_cast<int64_t>(frames_) - 1);
      last_ = static_cast<uint32_t>(time);
      frame_ = last_;
      pending_ = true;
      return;
    }
    position_ = nullptr;
  }

 private:
  const DawPlugin& plugin_;
  uint32_t frames_;
  const uint8_t* position_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool framesUnit_ = true;
  uint32_t last_ = 0;
  bool pending_ = false;
  uint32_t frame_ = 0;
  MidiMessage message_{};
};

std::unique_ptr<DawPlugin> DawPlugin::Create(double sampleRate, const LV2_URID_Map* map) {
  std::unique_ptr<DawPlugin> plugin(new (std::nothrow) DawPlugin());
  if (plugin == nullptr) return nullptr;
  plugin->driver_ = ModelDriver::Create(sampleRate);
  if (plugin->driver_ == nullptr) return nullptr;
  plugin->sampleRate_ = sampleRate;
  if (map != nullptr && map->map != nullptr) {
    plugin->sequenceType_ = map->map(map->handle, LV2_ATOM__Sequence);
    plugin->midiEventType_ = map->map(map->handle, LV2_MIDI__MidiEvent);
    plugin->frameTimeUnit_ = map->map(map->handle, LV2_ATOM__frameTime);
  }
  // Everything run() needs is allocated here.
  plugin->streams_.reset(new (
      std::nothrow) float[(kPinFirstControl + kControlCount) * static_cast<size_t>(kChunkFrames)]);
  plugin->burstLength_ = PluckLength(sampleRate);
  if (plugin->streams_ == nullptr) return nullptr;
  for (int c = 0; c < kControlCount; ++c) plugin->heldPort_[c] = kControls[c].defaultValue;
  return plugin;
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
  driver_->Open();
  started_ = false;
  notes_.Clear();
  bendSemitones_ = 0.0;
  burstPosition_ = burstLength_;
  notesStruck_ = 0;
  tunedHz_ = -1.0;
}

double DawPlugin::SoundingHz() const { return baseHz_ * std::exp2(bendSemitones_ / 12.0); }

bool DawPlugin::TunedFor(double hz) const {
  bool same = hz == tunedHz_;
  for (int c = 1; c < kControlCount && same; ++c) same = SameBits(target_[c], tunedFor_[c]);
  return same;
}

float DawPlugin::Tuned(double hz) {
  // The tuning (tens of microseconds) runs only when the frequency or a control it depends
  // on has moved.
  if (!TunedFor(hz)) {
    tunedValue_ = InTunePitch(hz, static_cast<float>(sampleRate_), target_);
    tunedHz_ = hz;
    std::copy_n(target_, kControlCount, tunedFor_);
    framesSinceTuning_ = 0;
  }
  return tunedValue_;
}

void DawPlugin::ReadTargets() {
  for (int c = 0; c < kControlCount; ++c) {
    const float value = control_[c] != nullptr ? *control_[c] : heldPort_[c];
    heldPort_[c] = HoldInRange(kControls[c], value, heldPort_[c]);
    if (c > 0) {
      target_[c] = kControls[c].scale == Scale::kPitchHz ? PitchValue(heldPort_[c]) : heldPort_[c];
    }
  }
  // A moved Pitch control takes the pitch over from the last note.
  if (!started_ || !SameBits(heldPort_[0], lastPitchPort_)) baseHz_ = heldPort_[0];
  lastPitchPort_ = heldPort_[0];
  // Controls that move on every run of a few frames retune at most every kRetuneFrames
  // frames, so that tiny blocks do not pay for a tuning each; MIDI events always retune.
  if (!started_ || TunedFor(SoundingHz()) || framesSinceTuning_ >= kRetuneFrames) {
    target_[0] = Tuned(SoundingHz());
  } else {
    target_[0] = previous_[0];
  }
  if (!started_) {
    std::copy_n(target_, kControlCount, previous_);  // the first block starts in place
    started_ = true;
  }
}

void DawPlugin::Apply(const MidiMessage& message) {
  uint8_t sounding = 0;
  switch (message.kind) {
    case MidiMessage::Kind::kNoteOn: {
      baseHz_ = NoteHz(notes_.Press(message.note));
      const double level = kFullVelocityLevel * message.velocity / kMaxVelocity;
      noise_ = PluckNoise(kFirstSeed + notesStruck_++, level);
      burstPosition_ = 0;
      break;
    }
    case MidiMessage::Kind::kNoteOff:
      if (!notes_.Release(message.note, &sounding)) return;  // the sounding note stays
      baseHz_ = NoteHz(sounding);
      break;
    case MidiMessage::Kind::kPitchBend:
      bendSemitones_ = BendSemitones(message.bend);
      break;
    case MidiMessage::Kind::kAllNotesOff:
      notes_.Clear();
      return;
  }
  const double hz = SoundingHz();
  if (TunedFor(hz) || tuningsThisRun_ < kMaxTuningsPerRun) {
    tuningsThisRun_ += TunedFor(hz) ? 0 : 1;
    eventPitch_ = Tuned(hz);
  } else {
    // A flood of pitch events: the last tuning moved along the nominal scale, which is
    // within cents of tune, rather than a run that overruns its time.
    eventPitch_ = static_cast<float>(tunedValue_ + PitchValue(hz) - PitchValue(tunedHz_));
  }
  pitchSetByEvent_ = true;
}

void DawPlugin::FillSegment(uint32_t from, uint32_t to, uint32_t chunkStart, uint32_t frames) {
  float* in = streams_.get() + (from - chunkStart);
  float* pStr = streams_.get() + kChunkFrames + (from - chunkStart);
  const uint32_t count = to - from;
  if (pitchSetByEvent_ || SameBits(previous_[0], target_[0])) {
    std::fill_n(pStr, count, pitchSetByEvent_ ? eventPitch_ : target_[0]);
  } else {
    for (uint32_t j = 0; j < count; ++j) {
      pStr[j] = RampValue(previous_[0], target_[0], from + j, frames);
    }
  }
  if (in_ != nullptr) {
    for (uint32_t j = 0; j < count; ++j) in[j] = SafeInput(in_[from + j]);
  } else {
    std::fill_n(in, count, 0.0f);
  }
  for (uint32_t j = 0; j < count && burstPosition_ < burstLength_; ++j, ++burstPosition_) {
    in[j] += noise_.Next();
  }
}

void DawPlugin::Run(uint32_t frames) {
  if (frames == 0) return;
  if (out1_ == nullptr || out2_ == nullptr || !driver_->open()) {
    Silence(out1_, frames);
    Silence(out2_, frames);
    return;
  }
  ReadTargets();
  pitchSetByEvent_ = false;
  tuningsThisRun_ = 0;
  EventCursor events(*this, frames);

  for (uint32_t chunkStart = 0; chunkStart < frames; chunkStart += kChunkFrames) {
    const uint32_t count = std::min(kChunkFrames, frames - chunkStart);
    // Controls other than the pitch: a straight ramp from where the last block ended.
    for (int c = 1; c < kControlCount; ++c) {
      float* stream = streams_.get() + static_cast<size_t>(kPinFirstControl + c) * kChunkFrames;
      if (SameBits(previous_[c], target_[c])) {
        std::fill_n(stream, count, target_[c]);
      } else {
        for (uint32_t j = 0; j < count; ++j) {
          stream[j] = RampValue(previous_[c], target_[c], chunkStart + j, frames);
        }
      }
    }
    // "in" and "p.str", segment by segment between the MIDI events.
    const uint32_t chunkEnd = chunkStart + count;
    uint32_t frame = chunkStart;
    while (frame < chunkEnd) {
      const uint32_t next =
          events.pending() && events.frame() < chunkEnd ? events.frame() : chunkEnd;
      FillSegment(frame, next, chunkStart, frames);
      frame = next;
      while (events.pending() && events.frame() == frame) {
        Apply(events.message());
        events.Advance();
      }
    }

    float* pins[kPinCount];
    for (int p = 0; p < kPinOut1; ++p)
      pins[p] = streams_.get() + static_cast<size_t>(p) * kChunkFrames;
    pins[kPinOut1] = out1_ + chunkStart;
    pins[kPinOut2] = out2_ + chunkStart;
    driver_->Process(pins, static_cast<int32_t>(count));
    // A string driven unstable gives silence, never NaN or infinity, to the mixer.
    for (float* out : {out1_ + chunkStart, out2_ + chunkStart}) {
      for (uint32_t j = 0; j < count; ++j) {
        if (!std::isfinite(out[j])) out[j] = 0.0f;
      }
    }
  }

  std::copy_n(target_, kControlCount, previous_);
  if (pitchSetByEvent_) previous_[0] = eventPitch_;
  framesSinceTuning_ = std::min<uint64_t>(framesSinceTuning_ + frames, kRetuneFrames);
}

std::unique_ptr<CvPlugin> CvPlugin::Create(double sampleRate) {
  std::unique_ptr<CvPlugin> plugin(new (std::nothrow) CvPlugin());
  if (plugin == nullptr) return nullptr;
  plugin->driver_ = ModelDriver::Create(sampleRate);
  if (plugin->driver_ == nullptr) return nullptr;
  return plugin;
}

void CvPlugin::Connect(uint32_t port, void* data) {
  if (port < kCvPortCount) ports_[port] = static_cast<float*>(data);
}

void CvPlugin::Activate() { driver_->Open(); }

void CvPlugin::Run(uint32_t frames) {
  for (float* port : ports_) {
    if (port == nullptr || !driver_->open()) {
      Silence(ports_[kCvOut1], frames);
      Silence(ports_[kCvOut2], frames);
      return;
    }
  }
  for (uint32_t start = 0; start < frames; start += kMaxCallFrames) {
    const uint32_t count = std::min(kMaxCallFrames, frames - start);
    float* pins[kPinCount];
    pins[kPinIn] = ports_[kCvIn] + start;
    for (int c = 0; c < kControlCount; ++c)
      pins[kPinFirstControl + c] = ports_[kCvFirstControl + c] + start;
    pins[kPinOut1] = ports_[kCvOut1] + start;
    pins[kPinOut2] = ports_[kCvOut2] + start;
    driver_->Process(pins, static_cast<int32_t>(count));
  }
}

}  // namespace vorbel::lv2
