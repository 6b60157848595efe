// The same bits on every build: renders of the string model whose output hashes are kept in
// reference_render_hashes.h. Every build that runs the tests (native, 32-bit x86, sanitizers,
// 64-bit Windows, the plain lanes, aarch64, wasm32, and the clang build of the fuzz preset)
// must reproduce them bit for bit, NaN taken as NaN.
// The scenes: the render tool's three preset settings plucked, the demo phrase, sweeps of
// "p.str", "p.pos" and "peak.f" over their whole ranges and beyond, and every input meeting
// NaN, infinities, huge values, subnormals and -0 mid-stream, each at six sample rates.
//
// After a deliberate change of the model's output, VORBEL_PRINT_RENDER_HASHES=1 prints the
// table for reference_render_hashes.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "tests/model_fixture.h"

namespace vorbel::testing {
namespace {

struct RenderHash {
  const char* scene;
  float sampleRate;
  uint64_t hash;
};

#include "tests/exact_math/reference_render_hashes.h"

constexpr float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 31250.0f, 123456.0f};
constexpr int kBlock = 256;  // samples per process call, as a host's block

// A deterministic noise burst of `length` samples at `level`, added to "in" from `start`.
void Pluck(StringHarness& h, int start, int length, float level, uint32_t seed) {
  uint32_t state = seed;
  for (int i = start; i < start + length && i < h.length(); ++i) {
    state = state * 1664525u + 1013904223u;
    const float unit = static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    h.stream(kIn)[i] += level * (2.0f * unit - 1.0f);
  }
}

// The pin defaults of a host that sets nothing but these controls.
PinValues Defaults() {
  PinValues p;
  p.v[kPStr] = 0.3f;
  p.v[kPPos] = 0.4f;
  p.v[kIPos] = 0.17f;
  p.v[kOPos] = 0.12f;
  p.v[kPeakF] = 0.5f;
  p.v[kPeakQ] = 0.5f;
  return p;
}

// A ringing string for the sweeps: both filters working, the resonator mixed in.
PinValues Ringing() {
  PinValues p = Defaults();
  p.v[kFeed] = 0.99f;
  p.v[kFLpf] = 0.8f;
  p.v[kFPos] = -0.3f;
  p.v[kPeakF] = 0.3f;
  p.v[kPeakQ] = 0.6f;
  p.v[kPeakAmt] = 0.2f;
  p.v[kOPos2] = 0.31f;
  return p;
}

void PresetPluck(StringHarness& h) {
  PinValues p = Defaults();
  p.v[kFeed] = 0.998f;
  p.v[kFLpf] = 0.85f;
  p.v[kIPos] = 0.17f;
  p.v[kOPos] = 0.12f;
  p.v[kOPos2] = 0.31f;
  h.Hold(p);
  Pluck(h, 0, 200, 0.4f, 1);
}

void PresetTwoStrings(StringHarness& h) {
  PinValues p = Defaults();
  p.v[kFeed] = 0.998f;
  p.v[kFLpf] = 0.85f;
  p.v[kFPos] = -0.995f;
  p.v[kPPos] = 0.36f;
  p.v[kIPos] = 0.23f;
  p.v[kOPos] = 0.09f;
  p.v[kOPos2] = 0.27f;
  h.Hold(p);
  Pluck(h, 0, 200, 0.4f, 2);
}

void PresetResonant(StringHarness& h) {
  PinValues p = Defaults();
  p.v[kFeed] = 0.956f;
  p.v[kFLpf] = 0.8f;
  p.v[kPeakF] = 0.15f;
  p.v[kPeakQ] = 0.8f;
  p.v[kPeakAmt] = 0.05f;
  p.v[kOPos2] = 0.31f;
  h.Hold(p);
  Pluck(h, 0, 200, 0.4f, 3);
}

// The demo phrase: one string plucked and re-fretted every 0.4 s, in A minor.
void DemoPhrase(StringHarness& h) {
  PresetPluck(h);
  h.Hold(kIn, 0.0f);
  constexpr float kNotes[] = {0.3f,      0.358333f, 0.4f,      0.425f,   0.416667f,
                              0.383333f, 0.358333f, 0.341667f, 0.358333f};
  const int spacing = h.length() / 9;
  for (int n = 0; n < 9; ++n) {
    for (int i = n * spacing; i < h.length(); ++i) h.stream(kPStr)[i] = kNotes[n];
    Pluck(h, n * spacing, 150, n == 0 || n == 8 ? 0.5f : 0.4f, 10 + n);
  }
}

// A control ramping linearly from `from` to `to` over the render, a new value every sample,
// with a string kept ringing by a little noise.
void Sweep(StringHarness& h, int pin, float from, float to) {
  h.Hold(Ringing());
  Pluck(h, 0, h.length(), 0.02f, 7);
  const int n = h.length();
  for (int i = 0; i < n; ++i) {
    h.stream(pin)[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(n);
  }
}

void SweepPitch(StringHarness& h) { Sweep(h, kPStr, -0.3f, 1.4f); }
void SweepPosition(StringHarness& h) { Sweep(h, kPPos, -0.3f, 1.4f); }
void SweepPeak(StringHarness& h) { Sweep(h, kPeakF, -1.5f, 1.5f); }

// "peak.f" far outside its range: magnitudes from 1 to the largest float, and the special
// values, on a string whose resonator is mixed out so that it stays finite.
void SweepPeakHuge(StringHarness& h) {
  Sweep(h, kPeakF, 0.0f, 0.0f);
  h.Hold(kPeakAmt, 0.0f);
  const int n = h.length();
  for (int i = 0; i < n; ++i) {
    // 2^(128 i/n), alternating in sign, through every binade up to the largest float.
    uint32_t bits = 0x3f800000u + static_cast<uint32_t>(
                                      (static_cast<uint64_t>(0x7f7fffffu - 0x3f800000u) * i) / n);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    h.stream(kPeakF)[i] = (i & 1) ? -f : f;
  }
  // Last, since a cosine of NaN stays in the resonator's memories.
  h.stream(kPeakF)[n - 3] = std::numeric_limits<float>::infinity();
  h.stream(kPeakF)[n - 2] = -std::numeric_limits<float>::infinity();
  h.stream(kPeakF)[n - 1] = std::numeric_limits<float>::quiet_NaN();
}

// Hostile values where platforms differ most: zero's other sign, subnormals, magnitudes far
// beyond any range, infinities and NaN.
constexpr float kHostileValues[] = {-0.0f,
                                    1e-40f,
                                    -1e-40f,
                                    1e30f,
                                    -1e30f,
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN()};
constexpr int kHostileParts = static_cast<int>(std::size(kHostileValues));

// Part `part` of a hostile scene, each part a fresh instance, since a huge or NaN value can
// leave the string non-finite for good: a ringing string, kept excited, whose `pin` meets one
// hostile value mid-stream, held for a stretch, then on every fifth sample among its own value.
// "o.pos" alternates meanwhile, so that the pickups' update (which reads "o.pos2") runs.
void Hostile(StringHarness& h, int pin, int part) {
  h.Hold(Ringing());
  Pluck(h, 0, 200, 0.5f, 21);
  Pluck(h, 0, h.length(), 0.02f, 22 + static_cast<uint32_t>(part));
  const int n = h.length();
  const float value = kHostileValues[part];
  for (int i = n / 4; i < n / 2; ++i) {
    if (i < 3 * n / 8 || i % 5 == 0) h.stream(pin)[i] = value;
    if (pin == kOPos2) h.stream(kOPos)[i] = (i & 1) ? 0.12f : 0.13f;
  }
}

template <int kPin>
void HostilePin(StringHarness& h, int part) {
  Hostile(h, kPin, part);
}

// "in" in bursts of huge values whose sums overflow, before its hostile value.
void HostileInput(StringHarness& h, int part) {
  Hostile(h, kIn, part);
  constexpr float kHuge[] = {1e30f, -3e38f, 3.4e38f, -1e30f};
  for (int i = 0; i < 64; ++i) h.stream(kIn)[h.length() / 8 + i] = kHuge[i % 4];
}

struct Scene {
  const char* name;
  void (*build)(StringHarness&);
  double seconds;
  // Instead of `build`: the scene in parts, each rendered by a fresh instance in turn.
  void (*buildPart)(StringHarness&, int part) = nullptr;
  int parts = 1;
};

constexpr Scene kScenes[] = {
    {"preset-pluck", PresetPluck, 0.5},
    {"preset-two-strings", PresetTwoStrings, 0.5},
    {"preset-resonant", PresetResonant, 0.5},
    {"demo-phrase", DemoPhrase, 3.6},
    {"sweep-p.str", SweepPitch, 1.0},
    {"sweep-p.pos", SweepPosition, 1.0},
    {"sweep-peak.f", SweepPeak, 1.0},
    {"sweep-peak.f-huge", SweepPeakHuge, 1.0},
    {"hostile-in", nullptr, 0.05, HostileInput, kHostileParts},
    {"hostile-p.str", nullptr, 0.05, HostilePin<kPStr>, kHostileParts},
    {"hostile-p.pos", nullptr, 0.05, HostilePin<kPPos>, kHostileParts},
    {"hostile-f.pos", nullptr, 0.05, HostilePin<kFPos>, kHostileParts},
    {"hostile-i.pos", nullptr, 0.05, HostilePin<kIPos>, kHostileParts},
    {"hostile-o.pos", nullptr, 0.05, HostilePin<kOPos>, kHostileParts},
    {"hostile-feed", nullptr, 0.05, HostilePin<kFeed>, kHostileParts},
    {"hostile-f.lpf", nullptr, 0.05, HostilePin<kFLpf>, kHostileParts},
    {"hostile-peak.f", nullptr, 0.05, HostilePin<kPeakF>, kHostileParts},
    {"hostile-peak.q", nullptr, 0.05, HostilePin<kPeakQ>, kHostileParts},
    {"hostile-peak.amt", nullptr, 0.05, HostilePin<kPeakAmt>, kHostileParts},
    {"hostile-o.pos2", nullptr, 0.05, HostilePin<kOPos2>, kHostileParts},
};

// A NaN's sign and payload are not fixed by IEEE 754 and differ between builds (the string
// model's NaNs come from a string driven to infinity): every NaN counts as this one.
constexpr uint32_t kCanonicalNaN = 0x7fc00000u;

// FNV-1a over the bits of both outputs, sample by sample (part after part).
uint64_t Render(const Scene& scene, float sampleRate) {
  const int length = static_cast<int>(scene.seconds * sampleRate);
  uint64_t hash = 0xcbf29ce484222325u;
  for (int part = 0; part < scene.parts; ++part) {
    StringHarness h(sampleRate, length);
    if (scene.buildPart != nullptr) {
      scene.buildPart(h, part);
    } else {
      scene.build(h);
    }
    for (int offset = 0; offset < length; offset += kBlock) {
      h.Process(offset, std::min(kBlock, length - offset));
    }
    for (int i = 0; i < length; ++i) {
      for (int pin : {kOut1, kOut2}) {
        const float x = h.stream(pin)[i];
        const uint32_t bits = x == x ? Bits(x) : kCanonicalNaN;
        for (int b = 0; b < 4; ++b) {
          hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 0x100000001b3u;
        }
      }
    }
  }
  return hash;
}

const RenderHash* Kept(const std::string& scene, float rate) {
  for (const RenderHash& kept : kReferenceRenderHashes) {
    if (scene == kept.scene && rate == kept.sampleRate) return &kept;
  }
  return nullptr;
}

TEST(ReferenceRenders, EveryBuildReproducesTheKeptHashes) {
  const bool print = std::getenv("VORBEL_PRINT_RENDER_HASHES") != nullptr;
  int compared = 0;
  for (const Scene& scene : kScenes) {
    for (float rate : kRates) {
      const uint64_t hash = Render(scene, rate);
      if (print) {
        std::printf("    {\"%s\", %.1ff, 0x%016" PRIx64 "u},\n", scene.name,
                    static_cast<double>(rate), hash);
      }
      const RenderHash* kept = Kept(scene.name, rate);
      if (kept == nullptr) {
        ADD_FAILURE() << scene.name << " at " << rate << " Hz has no kept hash";
        continue;
      }
      EXPECT_EQ(hash, kept->hash) << scene.name << " at " << rate << " Hz";
      ++compared;
    }
  }
  EXPECT_EQ(compared, static_cast<int>(std::size(kReferenceRenderHashes)))
      << "kept hashes that no scene renders";
}

}  // namespace
}  // namespace vorbel::testing
