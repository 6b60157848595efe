// Both plugins in a lilv host, found through LV2_PATH: the same output as the host library's
// render for the same streams, ramps for moved controls, MIDI notes in tune, block splits and
// other instances that change nothing.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "tests/lv2/lv2_test_support.h"
#include "tests/lv2/pitch.h"
#include "tests/midi_writer.h"

namespace vorbel::testing {
namespace {

TEST(Lv2Discovery, BothPluginsComeFromTheBundleOnLv2Path) {
  const char* path = std::getenv("LV2_PATH");
  ASSERT_NE(path, nullptr) << "the test runs with LV2_PATH set to the build's lib/lv2";
  for (const char* uri : {lv2::kPluginUri, lv2::kCvPluginUri}) {
    const LilvPlugin* plugin = LilvHost::Get().Plugin(uri);
    ASSERT_NE(plugin, nullptr) << uri << " not found on LV2_PATH=" << path;
    const std::string bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin));
    EXPECT_NE(bundle.find(VORBEL_LV2_BUNDLE), std::string::npos) << bundle;
    EXPECT_TRUE(lilv_plugin_verify(plugin)) << uri;
  }
}

struct RateBlock {
  double rate;
  uint32_t block;
};
void PrintTo(const RateBlock& c, std::ostream* out) {
  *out << c.rate << " Hz, blocks of " << c.block;
}
const RateBlock kRateBlocks[] = {{44100, 1},   {44100, 256}, {48000, 64},     {48000, 4096},
                                 {96000, 333}, {22050, 7},   {192000, 10000}, {8000, 1500}};

class CvPluginEquality : public ::testing::TestWithParam<RateBlock> {};

TEST_P(CvPluginEquality, OutputIsBitForBitTheHostLibrarysRender) {
  const auto [rate, block] = GetParam();
  const size_t length = static_cast<size_t>(rate * 0.3);
  // Every kind of movement: a pitch glide, a swept segment B, the junction closing part-way,
  // the damping and the resonator swept, two bursts into "in".
  Streams s;
  s.pin[0] = Bursts(rate, length, {0.0, 0.15}, 7);
  const float held[kControlCount] = {0.3f,  0.4f, 0.0f, 0.17f, 0.12f, 0.998f,
                                     0.85f, 0.5f, 0.5f, 0.1f,  0.31f};
  for (int c = 0; c < kControlCount; ++c) s.pin[1 + c].assign(length, held[c]);
  for (size_t i = 0; i < length; ++i) {
    const double t = i / rate;
    if (t > 0.1) s.pin[1][i] = static_cast<float>(0.3 + 0.2 * (t - 0.1));
    s.pin[2][i] = static_cast<float>(0.4 + 0.01 * std::sin(2 * M_PI * 3 * t));
    if (t > 0.2) s.pin[3][i] = -0.3f;
    s.pin[7][i] = static_cast<float>(0.85 - 0.3 * t);
    s.pin[8][i] = static_cast<float>(0.5 + 0.2 * std::sin(2 * M_PI * 5 * t));
  }

  PluginInstance plugin(lv2::kCvPluginUri, rate, block);
  ASSERT_TRUE(plugin.ok());
  std::vector<float> out1(length), out2(length);
  for (size_t position = 0; position < length; position += block) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, length - position));
    std::copy_n(s.pin[0].begin() + position, n, plugin.buffer("in"));
    for (int c = 0; c < kControlCount; ++c) {
      std::copy_n(s.pin[1 + c].begin() + position, n, plugin.buffer(kControls[c].cvSymbol));
    }
    plugin.Run(n);
    std::copy_n(plugin.buffer("out1"), n, out1.begin() + position);
    std::copy_n(plugin.buffer("out2"), n, out2.begin() + position);
  }
  RenderWithHost(rate, s, {static_cast<int32_t>(block)});
  EXPECT_GT(Peak(out1), 1e-3f) << "the string should sound";
  EXPECT_EQ(FirstDifference(out1, s.pin[kPinOut1]), -1);
  EXPECT_EQ(FirstDifference(out2, s.pin[kPinOut2]), -1);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, CvPluginEquality, ::testing::ValuesIn(kRateBlocks));

class DawPluginEquality : public ::testing::TestWithParam<RateBlock> {};

// Held controls: each stream holds the control's stream value, "in" is the audio input.
TEST_P(DawPluginEquality, HeldControlsGiveTheHostLibrarysRender) {
  const auto [rate, block] = GetParam();
  const size_t length = static_cast<size_t>(rate * 0.3);
  Controls controls = Controls::Defaults();
  controls["pitch"] = 146.83f;
  controls["junction"] = -0.1f;
  controls["peak_mix"] = 0.2f;
  controls["peak_frequency"] = 7000.0f;
  const std::vector<float> audio = Bursts(rate, length, {0.0, 0.2}, 3);

  PluginInstance plugin(lv2::kPluginUri, rate, block);
  ASSERT_TRUE(plugin.ok());
  SetControls(plugin, controls);
  const std::vector<float> out = RunDaw(plugin, audio, {block});

  Streams s;
  s.pin[0] = audio;
  float values[kControlCount];
  StreamValues(controls, rate, values);
  for (int c = 0; c < kControlCount; ++c) s.pin[1 + c].assign(length, values[c]);
  RenderWithHost(rate, s, {static_cast<int32_t>(block)});
  const std::vector<float> out1(out.begin(), out.begin() + length);
  const std::vector<float> out2(out.begin() + length, out.end());
  EXPECT_GT(Peak(out1), 1e-3f);
  EXPECT_EQ(FirstDifference(out1, Limited(s.pin[kPinOut1])), -1);
  EXPECT_EQ(FirstDifference(out2, Limited(s.pin[kPinOut2])), -1);
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, DawPluginEquality, ::testing::ValuesIn(kRateBlocks));

// Controls moved between two run calls reach their new values through a straight ramp
// across the next block, the pitch included; the blocks before and after hold them.
TEST(DawPluginRamps, MovedControlsRampAcrossTheBlock) {
  constexpr double kRate = 48000;
  constexpr uint32_t kBlock = 300;
  constexpr size_t kBlocks = 8, kMoveBlock = 3;
  const size_t length = kBlock * kBlocks;
  Controls before = Controls::Defaults(), after = before;
  after["pitch"] = 130.0f;
  after["segment_b_pitch"] = 300.0f;
  after["junction"] = -0.4f;
  after["decay"] = 0.5f;
  after["brightness"] = 5000.0f;
  after["excitation_position"] = 0.3f;
  after["peak_mix"] = 0.5f;
  const std::vector<float> audio = Bursts(kRate, length, {0.0}, 5);

  PluginInstance plugin(lv2::kPluginUri, kRate, kBlock);
  ASSERT_TRUE(plugin.ok());
  std::vector<float> out1(length);
  for (size_t b = 0; b < kBlocks; ++b) {
    SetControls(plugin, b < kMoveBlock ? before : after);
    std::copy_n(audio.begin() + b * kBlock, kBlock, plugin.buffer("in"));
    plugin.Run(kBlock);
    std::copy_n(plugin.buffer("out1"), kBlock, out1.begin() + b * kBlock);
  }

  float from[kControlCount], to[kControlCount];
  StreamValues(before, kRate, from);
  StreamValues(after, kRate, to);
  Streams s;
  s.pin[0] = audio;
  for (int c = 0; c < kControlCount; ++c) {
    s.pin[1 + c].resize(length);
    for (size_t i = 0; i < length; ++i) {
      const size_t b = i / kBlock;
      s.pin[1 + c][i] = b < kMoveBlock   ? from[c]
                        : b > kMoveBlock ? to[c]
                                         : RampValue(from[c], to[c], i % kBlock, kBlock);
    }
  }
  RenderWithHost(kRate, s, {static_cast<int32_t>(kBlock)});
  EXPECT_EQ(FirstDifference(out1, Limited(s.pin[kPinOut1])), -1);
}

struct NoteCase {
  double rate;
  uint8_t note;
  int bend;  // -8192..8191
};

void PrintTo(const NoteCase& c, std::ostream* out) {
  *out << "note " << int{c.note} << " bent " << c.bend << " at " << c.rate << " Hz";
}

class MidiPitch : public ::testing::TestWithParam<NoteCase> {};

// The heard pitch (the fundamental's peak over one second of the ringing string) lies within
// 1 cent of the note's frequency, bent by up to +-2 semitones.
TEST_P(MidiPitch, NoteSoundsInTuneWithinOneCent) {
  constexpr double kToleranceCents = 1.0;
  const auto [rate, note, bend] = GetParam();
  const size_t length = static_cast<size_t>(rate * 1.3);
  PluginInstance plugin(lv2::kPluginUri, rate, 512);
  ASSERT_TRUE(plugin.ok());
  const auto wheel = static_cast<uint16_t>(bend + 8192);
  const std::vector<float> out =
      RunDaw(plugin, std::vector<float>(length, 0.0f), {512},
             {{0, kBend, static_cast<uint8_t>(wheel & 0x7F), static_cast<uint8_t>(wheel >> 7)},
              {0, kNoteOn, note, 100}});
  std::vector<float> mono(length);
  for (size_t i = 0; i < length; ++i) mono[i] = out[i] + out[length + i];
  ASSERT_GT(Peak(mono), 1e-3f) << "the note should sound";
  const size_t from = static_cast<size_t>(rate * 0.2), count = static_cast<size_t>(rate);
  const double expected = MidiNoteFrequency(note) * std::exp2(2.0 * bend / 8192.0 / 12.0);
  const double heard = PeakHz(mono.data() + from, count, rate, expected);
  EXPECT_LT(std::fabs(Cents(heard, expected)), kToleranceCents)
      << "heard " << heard << " Hz for " << expected << " Hz";
}

INSTANTIATE_TEST_SUITE_P(NotesRatesBends, MidiPitch,
                         ::testing::Values(NoteCase{44100, 33, 0}, NoteCase{44100, 45, 0},
                                           NoteCase{48000, 57, 0}, NoteCase{48000, 69, 0},
                                           NoteCase{96000, 81, 0}, NoteCase{44100, 40, 8191},
                                           NoteCase{48000, 62, -8192}, NoteCase{22050, 52, 4096}));

// The same events at the same absolute frames, whatever the block division: the same bits.
TEST(DawPluginBlocks, BlockSplitsChangeNothing) {
  constexpr double kRate = 48000;
  constexpr size_t kLength = 20000;
  // Notes, bends, the pedal, all notes off and all sound off.
  const std::vector<MidiEvent> events = {
      {0, kNoteOn, 45, 100},     {5000, kNoteOn, 52, 80},  {5000, kBend, 0, 80},
      {6000, kControl, 64, 127}, {9001, kBend, 0, 32},     {12000, kNoteOff, 52, 0},
      {13000, kControl, 64, 0},  {15000, kNoteOn, 57, 30}, {15000, kNoteOn, 59, 1},
      {16000, kControl, 123, 0}, {17777, kNoteOff, 59, 0}, {18000, kControl, 120, 0},
      {18500, kNoteOn, 45, 90}};
  const std::vector<float> audio = Bursts(kRate, kLength, {0.1, 0.3}, 9);
  const std::vector<std::vector<uint32_t>> divisions = {{20000},           {1},    {64},
                                                        {100, 7, 1000, 3}, {4096}, {1023, 1025}};
  std::vector<float> reference;
  for (const auto& blocks : divisions) {
    PluginInstance plugin(lv2::kPluginUri, kRate, kLength);
    ASSERT_TRUE(plugin.ok());
    const std::vector<float> out = RunDaw(plugin, audio, blocks, events);
    if (reference.empty()) {
      reference = out;
      EXPECT_GT(Peak(out), 1e-3f);
    } else {
      EXPECT_EQ(FirstDifference(out, reference), -1) << "first block " << blocks[0];
    }
  }
}

// Through the host: a chord sounds all its notes; A2 held, then at 0.5 s a note-off, the
// pedal, all notes off or all sound off, each measured against the level just before.
TEST(DawPluginNotes, ChordsReleasesPedalAndPanic) {
  constexpr double kRate = 48000, kAt = 0.5;
  const size_t length = static_cast<size_t>(kRate * 2.5);
  const auto mono = [&](const std::vector<MidiEvent>& events) {
    PluginInstance plugin(lv2::kPluginUri, kRate, 512);
    EXPECT_TRUE(plugin.ok());
    const std::vector<float> out = RunDaw(plugin, std::vector<float>(length, 0.0f), {512}, events);
    std::vector<float> m(length);
    for (size_t i = 0; i < length; ++i) m[i] = out[i] + out[length + i];
    return m;
  };
  {
    const std::vector<float> chord =
        mono({{0, kNoteOn, 48, 100}, {0, kNoteOn, 52, 100}, {0, kNoteOn, 55, 100}});
    double lowest = 1e300, highest = 0.0;
    for (int key : {48, 52, 55}) {
      const double m = Magnitude(chord.data() + 4800, 48000, kRate, MidiNoteFrequency(key));
      lowest = std::min(lowest, m);
      highest = std::max(highest, m);
    }
    EXPECT_LT(20.0 * std::log10(highest / lowest), 12.0) << "C3, E3, G3 within 12 dB";
  }
  const auto at = [&](double seconds) { return static_cast<size_t>(seconds * kRate); };
  struct Case {
    const char* name;
    std::vector<MidiEvent> events;
    double from, length, minDrop, maxDrop;  // seconds after kAt; dB below the level before
  };
  const Case cases[] = {
      {"note-off", {{at(kAt), kNoteOff, 45, 0}}, 1.0, 0.02, 30.0, 1e9},
      {"pedal holds",
       {{at(0.1), kControl, 64, 127}, {at(kAt), kNoteOff, 45, 0}},
       1.0,
       0.02,
       -1e9,
       12.0},
      {"pedal lifted",
       {{at(0.1), kControl, 64, 127}, {at(kAt), kNoteOff, 45, 0}, {at(1.0), kControl, 64, 0}},
       1.5,
       0.02,
       30.0,
       1e9},
      {"all notes off", {{at(kAt), kControl, 123, 0}}, 0.1, 0.02, 60.0, 1e9},
      {"all sound off", {{at(kAt), kControl, 120, 0}}, 0.02, 0.01, 90.0, 1e9},
  };
  const std::vector<float> ringing = mono({{0, kNoteOn, 45, 100}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MidiEvent> events = {{0, kNoteOn, 45, 100}};
    events.insert(events.end(), c.events.begin(), c.events.end());
    const std::vector<float> x = mono(events);
    const bool hold = c.maxDrop < 1e9;
    const double before = hold ? LevelDb(ringing, kRate, kAt + c.from, c.length)
                               : LevelDb(x, kRate, kAt - 0.02, 0.02);
    const double drop = before - LevelDb(x, kRate, kAt + c.from, c.length);
    EXPECT_GE(drop, c.minDrop);
    EXPECT_LE(drop, c.maxDrop);
  }
}

// Through the host, every control at each end of its range (the others at their defaults)
// and a grid of the resonance's controls with the longest decay: a held note's output stays
// finite and within 4.0, and a second note is heard over what is left of the first.
TEST(DawPluginNotes, NoControlSettingRunsAwayAndTheNextNoteSounds) {
  constexpr double kRate = 44100;
  const size_t length = static_cast<size_t>(kRate * 1.2), second = static_cast<size_t>(kRate);
  std::vector<Controls> settings;
  for (int c = 0; c < kControlCount; ++c) {
    for (bool top : {false, true}) {
      Controls s = Controls::Defaults();
      s.v[c] = top ? kControls[c].maximum : kControls[c].minimum;
      settings.push_back(s);
    }
  }
  for (float hz : {20.0f, 1000.0f, 6615.0f, 22000.0f}) {
    for (float q : {0.5f, 0.88f, 0.97f, 0.99f}) {
      for (float mix : {0.1f, 0.2f, 1.0f}) {
        Controls s = Controls::Defaults();
        s["decay"] = kControls[5].maximum;
        s["brightness"] = kControls[6].maximum;
        s["peak_frequency"] = hz;
        s["peak_q"] = q;
        s["peak_mix"] = mix;
        settings.push_back(s);
      }
    }
  }
  for (const Controls& s : settings) {
    std::string name;
    for (float v : s.v) name += std::to_string(v) + " ";
    SCOPED_TRACE(name);
    PluginInstance plugin(lv2::kPluginUri, kRate, 4096);
    ASSERT_TRUE(plugin.ok());
    SetControls(plugin, s);
    const std::vector<float> out = RunDaw(plugin, std::vector<float>(length, 0.0f), {4096},
                                          {{0, kNoteOn, 45, 127}, {second, kNoteOn, 61, 127}});
    float peak = 0.0f;
    for (float v : out) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LE(peak, 4.0f);
    std::vector<float> mono(length);
    for (size_t i = 0; i < length; ++i) mono[i] = out[i] + out[length + i];
    if (LevelDb(mono, kRate, 0.05, 0.2) > -80.0) {
      const double hz = MidiNoteFrequency(61);  // C#4, clear of A2's partials
      EXPECT_GT(Magnitude(mono.data() + second, length - second, kRate, hz),
                Magnitude(mono.data() + second - (length - second), length - second, kRate, hz))
          << "the second note is heard";
    }
  }
}

// Hosts do not all write the sequence's time unit (one leaves it uninitialised): whatever the
// word holds, events land on their frames and the output is the same.
TEST(DawPluginEvents, TheSequencesUnitWordChangesNothing) {
  constexpr double kRate = 48000;
  constexpr uint32_t kBlock = 4096;
  LilvHost& host = LilvHost::Get();
  const uint32_t units[] = {0, host.Map(LV2_ATOM__frameTime), host.Map(LV2_ATOM__beatTime),
                            0xDEADBEEF};
  std::vector<float> reference;
  for (uint32_t unit : units) {
    PluginInstance plugin(lv2::kPluginUri, kRate, kBlock);
    ASSERT_TRUE(plugin.ok());
    std::fill_n(plugin.buffer("in"), kBlock, 0.0f);
    std::vector<float> out;
    for (int b = 0; b < 3; ++b) {
      if (b == 0) {
        plugin.midi().Midi(100, kNoteOn, 45, 100);
        plugin.midi().Midi(3000, kNoteOn, 52, 100);
      }
      plugin.midi().sequence()->body.unit = unit;
      plugin.Run(kBlock);
      out.insert(out.end(), plugin.buffer("out1"), plugin.buffer("out1") + kBlock);
    }
    // Silent before the first note's frame, sounding after it.
    EXPECT_EQ(Peak(std::vector<float>(out.begin(), out.begin() + 100)), 0.0f) << unit;
    EXPECT_GT(Peak(out), 1e-3f) << unit;
    if (reference.empty()) {
      reference = out;
    } else {
      EXPECT_EQ(FirstDifference(out, reference), -1) << "unit " << unit;
    }
  }
}

// Instance A alone, and A again with another instance (other notes, moving and hostile
// controls, loud input) run in turn with it: A's output is the same.
TEST(PluginInstances, TwoInstancesShareNoState) {
  constexpr double kRate = 44100;
  constexpr uint32_t kBlock = 256;
  constexpr int kBlocks = 60;
  for (const char* uri : {lv2::kPluginUri, lv2::kCvPluginUri}) {
    const bool cv = std::string(uri) == lv2::kCvPluginUri;
    const auto setUp = [&](PluginInstance& p, float pitch) {
      if (!cv) return;
      const float held[kControlCount] = {pitch, 0.4f, 0.0f, 0.17f, 0.12f, 0.998f,
                                         0.85f, 0.5f, 0.5f, 0.0f,  0.31f};
      for (int c = 0; c < kControlCount; ++c) {
        std::fill_n(p.buffer(kControls[c].cvSymbol), kBlock, held[c]);
      }
    };
    // A is struck once: a note (DAW plugin) or a click into "in" (CV plugin).
    const auto runA = [&](PluginInstance& a, int b) {
      std::fill_n(a.buffer("in"), kBlock, 0.0f);
      if (b == 0 && cv) a.buffer("in")[10] = 0.5f;
      if (b == 0 && !cv) a.midi().Midi(10, kNoteOn, 45, 100);
      a.Run(kBlock);
    };
    std::vector<float> alone, together;
    {
      PluginInstance a(uri, kRate, kBlock);
      ASSERT_TRUE(a.ok());
      setUp(a, 0.3f);
      for (int b = 0; b < kBlocks; ++b) {
        runA(a, b);
        alone.insert(alone.end(), a.buffer("out1"), a.buffer("out1") + kBlock);
      }
    }
    {
      PluginInstance a(uri, kRate, kBlock), other(uri, kRate, kBlock);
      ASSERT_TRUE(a.ok() && other.ok());
      setUp(a, 0.3f);
      setUp(other, 0.45f);
      for (int b = 0; b < kBlocks; ++b) {
        if (!cv) {
          other.control("pitch") = 200.0f + b;
          other.control("decay") = b % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
          other.midi().Midi(b % kBlock, kNoteOn, static_cast<uint8_t>(50 + b % 20), 127);
        }
        std::fill_n(other.buffer("in"), kBlock, b % 2 ? 0.5f : -0.5f);
        other.Run(kBlock);
        runA(a, b);
        together.insert(together.end(), a.buffer("out1"), a.buffer("out1") + kBlock);
      }
    }
    EXPECT_GT(Peak(alone), 1e-3f) << uri;
    EXPECT_EQ(FirstDifference(alone, together), -1) << uri;
  }
}

// The spectral centroid (Hz) of n = 2^k samples from `from`, Hann-windowed.
double Centroid(const std::vector<float>& x, size_t from, size_t n, double rate) {
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = x[from + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
  }
  for (size_t i = 1, j = 0; i < n; ++i) {  // bit reversal, then the butterflies
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> t = 1.0;
      for (size_t k = 0; k < len / 2; ++k, t *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  double weighted = 0.0, total = 0.0;
  for (size_t k = 1; k < n / 2; ++k) {
    const double m = std::abs(a[k]);
    weighted += m * k * rate / n;
    total += m;
  }
  return weighted / total;
}

// A2 with the same controls at 48 and 96 kHz: the same brightness (spectral centroid within
// 15 %) and the same decay (the fundamental's T60 within 10 %); at every rate from 22.05 to
// 192 kHz the T60 within 10 % of the Decay control and the note in tune.
TEST(Rates, ANoteSoundsTheSameAtEveryRate) {
  constexpr uint8_t kA2 = 45;
  constexpr double kDecay = 2.0;
  // 48 and 96 kHz are held to the figures; the others are recorded beside them.
  const double rates[] = {48000, 96000, 22050, 44100, 192000};
  double centroid[5], t60[5];
  for (int r = 0; r < 5; ++r) {
    const double rate = rates[r];
    const size_t length = static_cast<size_t>(rate * 2.5);
    PluginInstance plugin(lv2::kPluginUri, rate, 1024);
    ASSERT_TRUE(plugin.ok());
    Controls controls = Controls::Defaults();
    controls["decay"] = static_cast<float>(kDecay);
    SetControls(plugin, controls);
    const std::vector<float> out =
        RunDaw(plugin, std::vector<float>(length, 0.0f), {1024}, {{0, kNoteOn, kA2, 100}});
    std::vector<float> mono(length);
    for (size_t i = 0; i < length; ++i) mono[i] = out[i] + out[length + i];
    const double hz = MidiNoteFrequency(kA2);
    const size_t second = static_cast<size_t>(rate);
    EXPECT_LT(std::fabs(Cents(PeakHz(mono.data() + second / 10, second, rate, hz), hz)), 1.0);
    const size_t n = rate < 30000 ? 16384 : rate < 60000 ? 32768 : rate < 120000 ? 65536 : 131072;
    centroid[r] = Centroid(mono, second / 20, n, rate);
    const size_t window = second / 4;
    const double early = Magnitude(mono.data() + second / 5, window, rate, hz);
    const double late = Magnitude(mono.data() + second / 5 + second, window, rate, hz);
    t60[r] = 60.0 / (20.0 * std::log10(early / late));
    RecordProperty("centroid_" + std::to_string(static_cast<int>(rate)),
                   std::to_string(centroid[r]));
    RecordProperty("t60_" + std::to_string(static_cast<int>(rate)), std::to_string(t60[r]));
    EXPECT_NEAR(t60[r], kDecay, 0.1 * kDecay) << rate;
  }
  EXPECT_NEAR(centroid[1] / centroid[0], 1.0, 0.15)
      << centroid[0] << " and " << centroid[1] << " Hz";
  EXPECT_NEAR(t60[1] / t60[0], 1.0, 0.1) << t60[0] << " and " << t60[1] << " s";
}

#ifdef VORBEL_PROGRAM
// Runs `vorbel render` with `arguments`, which write `wav`, and reads back its two channels
// (then removes the file); empty when it failed.
std::vector<std::vector<float>> RenderedByProgram(const std::string& arguments,
                                                  const std::string& wav) {
  const std::string command = std::string("\"") + VORBEL_PROGRAM + "\" render " + arguments;
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    return {};
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << "cannot read " << wav;
    return {};
  }
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * 2);
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  unlink(wav.c_str());
  std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(info.frames)));
  for (size_t i = 0; i < channels[0].size(); ++i) {
    channels[0][i] = interleaved[2 * i];
    channels[1][i] = interleaved[2 * i + 1];
  }
  return channels;
}

// The plugin's output (out1 then out2) against a render's two channels, bit for bit.
void ExpectSameBits(const std::vector<float>& plugin,
                    const std::vector<std::vector<float>>& render) {
  const size_t length = render[0].size();
  EXPECT_GT(Peak(render[0]), 1e-3f);
  EXPECT_EQ(FirstDifference(std::vector<float>(plugin.begin(), plugin.begin() + length), render[0]),
            -1);
  EXPECT_EQ(FirstDifference(std::vector<float>(plugin.begin() + length, plugin.end()), render[1]),
            -1);
}

// A chord and a later note written as a score and rendered by `vorbel render --score` give
// the bits the DAW plugin gives for the same notes as MIDI at full velocity, in blocks of
// another size.
TEST(ScoreAndPlugin, TheSameNotesGiveTheSameBits) {
  constexpr double kRate = 48000;
  const std::string folder = ::testing::TempDir();
  const std::string score = folder + "/chord.score", wav = folder + "/chord.wav";
  std::ofstream(score) << "0 C3\n0 E3\n0 G3\n0.5 C4\n0.75 E3\n";
  const auto render = RenderedByProgram(
      wav + " --preset pluck --rate 48000 --length 1 --format float -q --score " + score, wav);
  unlink(score.c_str());
  ASSERT_EQ(render.size(), 2u);
  const size_t length = render[0].size();
  ASSERT_EQ(length, static_cast<size_t>(kRate));

  PluginInstance plugin(lv2::kPluginUri, kRate, 1000);
  ASSERT_TRUE(plugin.ok());
  const std::vector<float> out = RunDaw(plugin, std::vector<float>(length, 0.0f), {1000},
                                        {{0, kNoteOn, 48, 127},
                                         {0, kNoteOn, 52, 127},
                                         {0, kNoteOn, 55, 127},
                                         {24000, kNoteOn, 60, 127},
                                         {36000, kNoteOn, 52, 127}});
  ExpectSameBits(out, render);
}

// A MIDI file written here (a chord, the pedal, a bend, a tempo change, all notes off)
// rendered by `vorbel render song.mid` with its defaults gives the bits the DAW plugin gives
// for the same events at its defaults, in blocks of another size.
TEST(MidiFileAndPlugin, TheSameEventsGiveTheSameBits) {
  constexpr double kRate = 48000;
  // 480 ticks a quarter: at 120 bpm a tick is 50 samples, from 1 s on (60 bpm) 100.
  test::TrackWriter tempo, notes;
  tempo.Tempo(0, 500000).Tempo(960, 1000000).End();
  notes.NoteOn(0, 0, 48, 100)
      .NoteOn(0, 0, 52, 90)
      .NoteOn(0, 0, 55, 80)
      .Control(240, 0, 64, 127)  // pedal down at 12000
      .NoteOff(240, 0, 48)       // 24000: held by the pedal
      .Raw(0, {kNoteOn, 52, 0})  // a note-on at velocity 0 is a note-off
      .Bend(240, 0, 4096)        // 36000: a semitone up
      .Control(240, 0, 64, 0)    // 48000: pedal up, the tempo halves
      .Bend(0, 0, 0)
      .NoteOn(240, 0, 60, 127)  // 72000
      .Control(360, 0, 123, 0)  // 108000: all notes off
      .End(240);
  const std::string folder = ::testing::TempDir();
  const std::string song = folder + "/song.mid", wav = folder + "/song.wav";
  std::ofstream(song, std::ios::binary) << test::MidiFileBytes(1, 480, {tempo, notes});
  const auto render = RenderedByProgram(song + " " + wav + " --rate 48000 --length 3 -q", wav);
  unlink(song.c_str());
  ASSERT_EQ(render.size(), 2u);
  const size_t length = render[0].size();
  ASSERT_EQ(length, static_cast<size_t>(3 * kRate));

  PluginInstance plugin(lv2::kPluginUri, kRate, 1000);
  ASSERT_TRUE(plugin.ok());
  const std::vector<float> out = RunDaw(plugin, std::vector<float>(length, 0.0f), {1000},
                                        {{0, kNoteOn, 48, 100},
                                         {0, kNoteOn, 52, 90},
                                         {0, kNoteOn, 55, 80},
                                         {12000, kControl, 64, 127},
                                         {24000, kNoteOff, 48, 0},
                                         {24000, kNoteOn, 52, 0},
                                         {36000, kBend, (8192 + 4096) & 0x7F, (8192 + 4096) >> 7},
                                         {48000, kControl, 64, 0},
                                         {48000, kBend, 0, 64},
                                         {72000, kNoteOn, 60, 127},
                                         {108000, kControl, 123, 0}});
  ExpectSameBits(out, render);
}
#endif

}  // namespace
}  // namespace vorbel::testing
