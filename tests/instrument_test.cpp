// The instrument library's arithmetic: pitch texts, equal temperament and note names, the
// pluck's burst, the portable math and the tuning's results being the same on every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "instrument/pitch.h"
#include "instrument/pluck.h"
#include "instrument/portable_math.h"
#include "instrument/tuning.h"

namespace vorbel {
namespace {

TEST(PitchTextTest, ReadsNotesFrequenciesVoltsAndStreamValues) {
  using Kind = PitchRequest::Kind;
  struct Case {
    const char* text;
    Kind kind;
    int midiNote;      // notes
    double frequency;  // notes and frequencies
    float stream;      // volts and stream values
  };
  const Case cases[] = {
      {"A4", Kind::kNote, 69, 440.0, 0},
      {"a3", Kind::kNote, 57, 220.0, 0},
      {"C#3", Kind::kNote, 49, 138.59131548843604, 0},
      {"Eb4", Kind::kNote, 63, 311.12698372208092, 0},
      {"bb2", Kind::kNote, 46, 116.54094037952248, 0},
      {"Bb-1", Kind::kNote, 10, 14.567617547440307, 0},
      {"C-1", Kind::kNote, 0, 8.1757989156437070, 0},
      {"Cb-1", Kind::kNote, -1, 7.7169265821269238, 0},
      {"G9", Kind::kNote, 127, 12543.853951415975, 0},
      {"B#9", Kind::kNote, 132, 16744.036179238312, 0},
      {"220Hz", Kind::kFrequency, 0, 220.0, 0},
      {"220.5hz", Kind::kFrequency, 0, 220.5, 0},
      {"55HZ", Kind::kFrequency, 0, 55.0, 0},
      {"1.5kHz", Kind::kFrequency, 0, 1500.0, 0},
      {"3V", Kind::kVolts, 0, 0, 0.3f},
      {"-1.5v", Kind::kVolts, 0, 0, -0.15f},
      {"0.35", Kind::kStreamValue, 0, 0, 0.35f},
      {"+0.35", Kind::kStreamValue, 0, 0, 0.35f},
      {"-0.2", Kind::kStreamValue, 0, 0, -0.2f},
      {"3e-1", Kind::kStreamValue, 0, 0, 0.3f},
  };
  // Not one of the forms, out of range, blanks, locale-style commas.
  const char* const refused[] = {
      "",     "H2",     "A",     "A#",      "Ax4", "A10", "A-2",    "A+4", "A4 ",
      " 0.3", "0,3",    "+-1",   "-",       "nan", "inf", "1e39",   "0Hz", "-5Hz",
      "Hz",   "220 Hz", "infHz", "1e400Hz", "V",   "3 V", "1e400V",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PitchRequest request;
    std::string error;
    ASSERT_TRUE(ParsePitchRequest(c.text, &request, &error)) << error;
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.AsksForFrequency(), c.kind == Kind::kNote || c.kind == Kind::kFrequency);
    if (c.kind == Kind::kNote) {
      EXPECT_EQ(request.midiNote, c.midiNote);
    }
    if (request.AsksForFrequency()) {
      EXPECT_NEAR(request.frequency, c.frequency, 1e-12 * c.frequency);
    } else {
      EXPECT_EQ(request.streamValue, c.stream);
    }
  }
  for (const char* text : refused) {
    PitchRequest request;
    std::string error;
    EXPECT_FALSE(ParsePitchRequest(text, &request, &error)) << text;
    // The message quotes what was written.
    EXPECT_NE(error.find(std::string("'") + text + "'"), std::string::npos) << error;
  }
}

TEST(PitchTextTest, EqualTemperamentAndTheNominalScale) {
  EXPECT_EQ(MidiNoteFrequency(69), 440.0);
  EXPECT_EQ(MidiNoteFrequency(57), 220.0);
  EXPECT_NEAR(MidiNoteFrequency(69.5), 440.0 * std::pow(2.0, 1.0 / 24.0), 1e-12);
  EXPECT_NEAR(MidiNoteOfFrequency(261.6255653005986), 60.0, 1e-12);
  // A note's nominal stream value is the one the render tool always gave it, to the bit.
  for (int note = -1; note <= 132; ++note) {
    EXPECT_EQ(static_cast<float>(MidiNoteStreamValue(note)),
              static_cast<float>(0.5 + (note - 69) / 120.0))
        << note;
  }
  EXPECT_EQ(NominalStreamValue(440.0), 0.5);
  EXPECT_NEAR(NominalStreamValue(110.0), 0.3, 1e-15);
  EXPECT_NEAR(NominalFrequency(0.3), 110.0, 1e-12);
}

TEST(PitchTextTest, NamesTheNearestNote) {
  struct Case {
    double frequency;
    const char* text;
  };
  const Case cases[] = {
      {110.0, "A2"},
      {440.0 * std::pow(2.0, 0.25 / 12.0), "A4 +25c"},
      {261.0, "C4 -4c"},
      {440.0 * std::pow(2.0, 0.49 / 12.0), "A4 +49c"},
      {440.0 * std::pow(2.0, 0.51 / 12.0), "A#4 -49c"},
      {8.1757989156437070, "C-1"},
      {7.7169265821269238, "B-2"},
      {0.0, "?"},
      {-440.0, "?"},
      {std::nan(""), "?"},
      {INFINITY, "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(NoteNameOf(c.frequency), c.text) << c.frequency;
  NearestNote note;
  ASSERT_TRUE(NearestNoteOf(440.0 * std::pow(2.0, -0.1 / 12.0), &note));
  EXPECT_EQ(note.midiNote, 69);
  EXPECT_NEAR(note.cents, -10.0, 1e-9);
  EXPECT_EQ(note.name, "A4");
  EXPECT_EQ(MidiNoteName(61), "C#4");
  EXPECT_EQ(MidiNoteName(127), "G9");
}

// The burst the render tool has always used for a seed: golden samples, so that a change of
// generator or mapping cannot pass unnoticed.
TEST(PluckTest, TheSameBurstForTheSameSeed) {
  const std::vector<float> burst = PluckBurst(176, 0.4, 1);
  ASSERT_EQ(burst.size(), 176u);
  EXPECT_EQ(burst[0], -0x1.0fe6fep-4f);
  EXPECT_EQ(burst[1], 0x1.974b36p-2f);
  EXPECT_EQ(burst[2], 0x1.68facap-3f);
  EXPECT_EQ(burst[175], -0x1.900a64p-2f);
  const std::vector<float> other = PluckBurst(176, 1.0, 20070603);
  EXPECT_EQ(other[0], -0x1.34da58p-1f);
  EXPECT_EQ(other[175], -0x1.e8a6a2p-1f);
  for (float sample : burst) EXPECT_LE(std::fabs(sample), 0.4f);
  // Sample by sample, for players that cannot allocate: the same values.
  PluckNoise noise(1, 0.4);
  for (float sample : burst) EXPECT_EQ(noise.Next(), sample);

  struct Case {
    double rate;
    size_t length;
  };
  const Case lengths[] = {{44100, 176}, {48000, 192}, {8000, 32}, {100, 1},
                          {0, 1},       {-1, 1},      {NAN, 1},   {INFINITY, 1000000}};
  for (const Case& c : lengths) EXPECT_EQ(PluckLength(c.rate), c.length) << c.rate;
}

// Within a few units in the last place of the C library's functions over the ranges the
// tuning uses (the point is their being the same everywhere, not their last bit).
TEST(PortableMathTest, CloseToTheLibraryFunctions) {
  constexpr double kUlps = 4.0;
  constexpr double kEpsilon = 2.220446049250313e-16;
  for (double x = -60.0; x <= 60.0; x += 0.0137) {
    EXPECT_NEAR(portable::Exp2(x), std::exp2(x), kUlps * kEpsilon * std::exp2(x)) << x;
    EXPECT_NEAR(portable::Exp(x * 0.1), std::exp(x * 0.1), kUlps * kEpsilon * std::exp(x * 0.1));
  }
  EXPECT_EQ(portable::Exp2(-1080.0), 0.0);
  EXPECT_EQ(portable::Exp2(1030.0), INFINITY);
  for (double x = 1e-300; x < 1e300; x *= 1.37) {
    EXPECT_NEAR(portable::Log2(x), std::log2(x),
                kUlps * kEpsilon * std::fabs(std::log2(x)) + 1e-15);
  }
  EXPECT_TRUE(std::isnan(portable::Log2(0.0)));
  EXPECT_TRUE(std::isnan(portable::Log2(-1.0)));
  for (double x = -30000.0; x <= 30000.0; x += 7.919) {
    double s = 0.0;
    double c = 0.0;
    portable::SinCos(x, &s, &c);
    // Absolute: the argument's own rounding dominates for large x.
    const double tolerance = kUlps * kEpsilon * std::max(1.0, std::fabs(x));
    EXPECT_NEAR(s, std::sin(x), tolerance) << x;
    EXPECT_NEAR(c, std::cos(x), tolerance) << x;
  }
}

// TunePitch gives these exact floats on every build (native, 32-bit x86, Windows, sanitizers,
// clang): they were computed once, and any build whose arithmetic drifts fails here.
TEST(TuningTest, TheSameFloatOnEveryBuild) {
  StringSettings pluck;
  pluck.feed = 0.998f;
  pluck.fLpf = 0.85f;
  StringSettings twoStrings = pluck;
  twoStrings.fPos = -0.995f;
  twoStrings.pPos = 0.36f;
  StringSettings resonant;
  resonant.feed = 0.956f;
  resonant.fLpf = 0.8f;
  resonant.peakF = 0.15f;
  resonant.peakQ = 0.8f;
  resonant.peakAmt = 0.05f;
  struct Case {
    const StringSettings* settings;
    float rate;
    double frequency;
    uint32_t bits;  // of the expected p.str
  };
  const Case cases[] = {
      {&pluck, 44100.0f, 41.203444614108741, 0x3e222e9b},
      {&pluck, 44100.0f, 1760.0, 0x3f33b707},
      {&pluck, 48000.0f, 8372.0180896192154, 0x3f6f2d6c},
      {&twoStrings, 44100.0f, 110.0, 0x3e688661},
      {&twoStrings, 48000.0f, 440.0, 0x3efee53b},
      {&resonant, 44100.0f, 3322.4375806269575, 0x3f4d4b08},
      {&resonant, 96000.0f, 55.0, 0x3e4cda8a},
      {&pluck, 44100.0f, 20000.0, 0x3f76f771},
  };
  for (const Case& c : cases) {
    const Tuning tuning = TunePitch(c.frequency, c.rate, *c.settings);
    EXPECT_EQ(std::bit_cast<uint32_t>(tuning.pStr), c.bits)
        << c.frequency << " Hz at " << c.rate << ": " << std::hexfloat << tuning.pStr;
  }
}

// Requests and settings that cannot be tuned give a defined answer, never NaN or a throw.
TEST(TuningTest, NothingToTune) {
  StringSettings pluck;
  pluck.feed = 0.998f;
  pluck.fLpf = 0.85f;
  StringSettings broken = pluck;
  broken.peakQ = NAN;
  struct Case {
    const char* what;
    double frequency;
    float rate;
    const StringSettings* settings;
  };
  const Case cases[] = {
      {"0 Hz", 0.0, 44100.0f, &pluck},           {"-1 Hz", -1.0, 44100.0f, &pluck},
      {"NaN Hz", NAN, 44100.0f, &pluck},         {"infinite Hz", INFINITY, 44100.0f, &pluck},
      {"rate 0", 440.0, 0.0f, &pluck},           {"rate NaN", 440.0, NAN, &pluck},
      {"NaN setting", 440.0, 44100.0f, &broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tuning tuning = TunePitch(c.frequency, c.rate, *c.settings);
    EXPECT_EQ(tuning.range, Tuning::Range::kSilent);
    EXPECT_EQ(tuning.pStr, 0.5f);
  }
  EXPECT_EQ(ResonanceAt(NAN, 44100.0f, pluck).frequency, 0.0);
  for (const float rate : {0.0f, -44100.0f, NAN, INFINITY}) {
    EXPECT_EQ(PlayableRangeOf(rate, pluck).limit, PlayableRange::Limit::kSilent) << rate;
  }
  EXPECT_EQ(PlayableRangeOf(44100.0f, broken).limit, PlayableRange::Limit::kSilent);
}

TEST(TuningTest, PinsThatShapeTheLoop) {
  StringSettings settings;
  const struct {
    const char* pin;
    float StringSettings::*field;
  } pins[] = {{"p.pos", &StringSettings::pPos},      {"f.lpf", &StringSettings::fLpf},
              {"f.pos", &StringSettings::fPos},      {"feed", &StringSettings::feed},
              {"peak.f", &StringSettings::peakF},    {"peak.q", &StringSettings::peakQ},
              {"peak.amt", &StringSettings::peakAmt}};
  for (const auto& pin : pins) {
    EXPECT_TRUE(SetStringSetting(&settings, pin.pin, 0.125f)) << pin.pin;
    EXPECT_EQ(settings.*pin.field, 0.125f) << pin.pin;
  }
  const StringSettings before = settings;
  for (const char* other : {"p.str", "in", "i.pos", "o.pos", "o.pos2", "out1", "", "feed "}) {
    EXPECT_FALSE(SetStringSetting(&settings, other, 0.5f)) << other;
  }
  EXPECT_EQ(std::memcmp(&before, &settings, sizeof settings), 0);
}

}  // namespace
}  // namespace vorbel
