// Both plugins in a lilv host, found through LV2_PATH: the same output as the host library's
// render for the same streams, ramps for moved controls, MIDI notes in tune, block splits and
// other instances that change nothing.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/lv2/lv2_test_support.h"
#include "tests/lv2/pitch.h"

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
  controls["peak_frequency"] = 0.3f;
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
  after["feedback"] = 0.99f;
  after["brightness"] = 0.6f;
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
                                         : lv2::RampValue(from[c], to[c], i % kBlock, kBlock);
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
          other.control("feedback") = b % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.99f;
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

#ifdef VORBEL_PROGRAM
// A chord and a later note written as a score and rendered by `vorbel render --score` give
// the bits the DAW plugin gives for the same notes as MIDI at full velocity, in blocks of
// another size.
TEST(ScoreAndPlugin, TheSameNotesGiveTheSameBits) {
  constexpr double kRate = 48000;
  const std::string folder = ::testing::TempDir();
  const std::string score = folder + "/chord.score", wav = folder + "/chord.wav";
  std::ofstream(score) << "0 C3\n0 E3\n0 G3\n0.5 C4\n0.75 E3\n";
  const std::string command = std::string("\"") + VORBEL_PROGRAM + "\" render " + wav +
                              " --preset pluck --rate 48000 --length 1 --format float -q --score " +
                              score;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> interleaved(static_cast<size_t>(info.frames) * 2);
  sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  unlink(wav.c_str());
  unlink(score.c_str());
  const size_t length = static_cast<size_t>(info.frames);
  ASSERT_EQ(length, static_cast<size_t>(kRate));

  PluginInstance plugin(lv2::kPluginUri, kRate, 1000);
  ASSERT_TRUE(plugin.ok());
  const std::vector<float> out = RunDaw(plugin, std::vector<float>(length, 0.0f), {1000},
                                        {{0, kNoteOn, 48, 127},
                                         {0, kNoteOn, 52, 127},
                                         {0, kNoteOn, 55, 127},
                                         {24000, kNoteOn, 60, 127},
                                         {36000, kNoteOn, 52, 127}});
  std::vector<float> left(length), right(length);
  for (size_t i = 0; i < length; ++i) {
    left[i] = interleaved[2 * i];
    right[i] = interleaved[2 * i + 1];
  }
  EXPECT_GT(Peak(left), 1e-3f);
  EXPECT_EQ(FirstDifference(std::vector<float>(out.begin(), out.begin() + length), left), -1);
  EXPECT_EQ(FirstDifference(std::vector<float>(out.begin() + length, out.end()), right), -1);
}
#endif

}  // namespace
}  // namespace vorbel::testing
