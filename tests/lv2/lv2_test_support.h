// What the lilv-based plugin tests share: the model's streams, the host library's render of
// them, port values of the DAW plugin, and a driver for the DAW plugin over whole signals.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/host_instance.h"
#include "host/module_library.h"
#include "host/streams.h"
#include "instrument/instrument.h"
#include "instrument/tuning.h"
#include "lv2/controls.h"
#include "lv2/ports.h"
#include "tests/lv2/lilv_host.h"

namespace vorbel::testing {

using lv2::kControlCount;
using lv2::kControls;

constexpr uint8_t kNoteOn = 0x90, kNoteOff = 0x80, kBend = 0xE0, kControl = 0xB0;

inline uint32_t Bits(float x) { return std::bit_cast<uint32_t>(x); }

// The index of the first sample whose bits differ, or -1.
inline long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Bits(a[i]) != Bits(b[i])) return static_cast<long>(i);
  }
  return -1;
}

inline float Peak(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

// The model's pin streams in pin order: "in", the eleven controls, "out1", "out2".
struct Streams {
  std::vector<float> pin[lv2::kPinCount];
  size_t length() const { return pin[0].size(); }
};

// Renders the streams with the host library (bin/vorbel.so loaded and driven through its
// record) in blocks that cycle through `blocks`, into the two output streams.
inline void RenderWithHost(double rate, Streams& streams, const std::vector<int32_t>& blocks) {
  std::string error;
  auto library = ModuleLibrary::Load(VORBEL_MODULE_PATH, &error);
  if (library == nullptr) throw std::runtime_error(error);
  auto instance = HostInstance::Create(*library, &error);
  if (instance == nullptr) throw std::runtime_error(error);
  instance->SetSampleRate(static_cast<float>(rate));
  instance->Open();
  StreamSet set;
  for (auto& pin : streams.pin) set.streams.push_back(pin);
  set[kPinOut1].assign(streams.length(), 0.0f);
  set[kPinOut2].assign(streams.length(), 0.0f);
  RenderBlocks(*instance, set, blocks);
  streams.pin[kPinOut1] = set[kPinOut1];
  streams.pin[kPinOut2] = set[kPinOut2];
}

// A 4 ms noise burst at each of `at` (seconds) over silence.
inline std::vector<float> Bursts(double rate, size_t length, std::initializer_list<double> at,
                                 uint32_t seed) {
  std::vector<float> x(length, 0.0f);
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
  for (double seconds : at) {
    const size_t start = static_cast<size_t>(seconds * rate);
    const size_t end = std::min(length, start + static_cast<size_t>(rate * 0.004));
    for (size_t i = start; i < end; ++i) x[i] = noise(generator);
  }
  return x;
}

// Port values of the DAW plugin, in control order.
struct Controls {
  float v[kControlCount];
  static Controls Defaults() {
    Controls c;
    for (int i = 0; i < kControlCount; ++i) c.v[i] = kControls[i].defaultValue;
    return c;
  }
  float& operator[](const std::string& symbol) {
    for (int i = 0; i < kControlCount; ++i) {
      if (kControls[i].symbol == symbol) return v[i];
    }
    std::abort();
  }
};

// The stream values the DAW plugin gives its input string for held controls: the port value,
// on the pitch scale for "Segment B pitch", the musical ones for the rate (the decay for the
// input string's pitch), "feed" where the resonator lets the loop stay bounded, and the
// in-tune "p.str" for "Pitch".
inline void StreamValues(const Controls& controls, double rate, float values[kControlCount]) {
  const auto at = [&](int pin) -> float& { return values[pin - kPinFirstControl]; };
  for (int c = 1; c < kControlCount; ++c) {
    const float v = controls.v[c];
    switch (kControls[c].scale) {
      case lv2::Scale::kPitchHz:
        values[c] = lv2::PitchValue(v);
        break;
      case lv2::Scale::kBrightnessHz:
        values[c] = BrightnessValue(v, rate);
        break;
      case lv2::Scale::kPeakHz:
        values[c] = PeakFrequencyValue(v, rate);
        break;
      default:
        values[c] = v;
    }
  }
  float decay = 0.0f;
  for (int c = 0; c < kControlCount; ++c) {
    if (kControls[c].scale == lv2::Scale::kDecaySeconds) decay = controls.v[c];
  }
  // The feed without the interpolated delays tunes the pitch; the pitch's delays then give the
  // feed the string plays with.
  const auto feed = [&](double delayLoss) {
    return LoopSafeFeed(DecayFeed(decay, controls.v[0], rate, at(kPinFLpf), at(kPinFPos),
                                  at(kPinPeakF), at(kPinPeakQ), at(kPinPeakAmt), delayLoss),
                        at(kPinFPos), at(kPinPeakF), at(kPinPeakQ), at(kPinPeakAmt));
  };
  at(kPinFeed) = feed(1.0);
  StringSettings settings;
  for (int c = 1; c < kControlCount; ++c) SetStringSetting(&settings, kControls[c].pin, values[c]);
  values[0] = TunePitch(controls.v[0], static_cast<float>(rate), settings).pStr;
  at(kPinFeed) =
      feed(DelayLoss(values[0], controls.v[0], rate, at(kPinPPos), at(kPinFLpf), at(kPinFPos)));
}

// What the DAW plugin's limiter makes of an output stream.
inline std::vector<float> Limited(std::vector<float> x) {
  for (float& v : x) v = SoftLimit(v);
  return x;
}

inline void SetControls(PluginInstance& plugin, const Controls& controls) {
  for (int c = 0; c < kControlCount; ++c) plugin.control(kControls[c].symbol) = controls.v[c];
}

struct MidiEvent {
  size_t frame;  // absolute
  uint8_t status, d1, d2;
};

// Runs the DAW plugin over `audio` in blocks that cycle through `blocks`, with MIDI events
// at absolute frames; returns out1 followed by out2.
inline std::vector<float> RunDaw(PluginInstance& plugin, const std::vector<float>& audio,
                                 const std::vector<uint32_t>& blocks,
                                 const std::vector<MidiEvent>& events = {}) {
  std::vector<float> out(2 * audio.size());
  size_t position = 0, next = 0;
  for (size_t b = 0; position < audio.size(); ++b) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<size_t>(blocks[b % blocks.size()], audio.size() - position));
    std::copy_n(audio.begin() + position, n, plugin.buffer("in"));
    for (; next < events.size() && events[next].frame < position + n; ++next) {
      plugin.midi().Midi(static_cast<int64_t>(events[next].frame - position), events[next].status,
                         events[next].d1, events[next].d2);
    }
    plugin.Run(n);
    std::copy_n(plugin.buffer("out1"), n, out.begin() + position);
    std::copy_n(plugin.buffer("out2"), n, out.begin() + audio.size() + position);
    position += n;
  }
  return out;
}

}  // namespace vorbel::testing
