// The instrument as a musician plays it, on the model loaded from the built library: chords,
// which voice a note takes, note-off, pedal, all notes off, all sound off, the bound on the
// resonator's loop gain over every control's range, a runaway cleared, the level, MIDI reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "instrument/instrument.h"
#include "instrument/pitch.h"
#include "instrument/pluck.h"
#include "tests/lv2/pitch.h"

namespace vorbel::testing {
namespace {

constexpr double kRate = 44100;
constexpr uint32_t kBlock = 256;

MakeModuleFunction MakeModule() {
  static std::unique_ptr<ModuleLibrary> library = [] {
    std::string error;
    auto loaded = ModuleLibrary::Load(DefaultModulePath(), &error);
    if (loaded == nullptr) ADD_FAILURE() << error;
    return loaded;
  }();
  return library != nullptr ? library->makeModule() : nullptr;
}

struct Timed {
  double seconds;
  InstrumentEvent event;
};

struct Stereo {
  std::vector<float> left, right;
  std::vector<float> Mono() const {
    std::vector<float> m(left.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = left[i] + right[i];
    return m;
  }
};

// Plays `events` (at their times, in order) for `seconds`, in blocks of kBlock, with `in` as
// the audio input when it is not empty.
Stereo Play(Instrument& instrument, const std::vector<Timed>& events, double seconds,
            const std::vector<float>& in = {}) {
  const size_t frames = static_cast<size_t>(seconds * kRate);
  Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
  size_t next = 0;
  for (size_t at = 0; at < frames; at += kBlock) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, frames - at));
    instrument.Begin(in.empty() ? nullptr : in.data() + at, out.left.data() + at,
                     out.right.data() + at, n);
    for (; next < events.size() && static_cast<size_t>(events[next].seconds * kRate) < at + n;
         ++next) {
      InstrumentEvent e = events[next].event;
      e.frame = static_cast<uint32_t>(static_cast<size_t>(events[next].seconds * kRate) - at);
      instrument.Event(e);
    }
    instrument.End();
  }
  return out;
}

std::unique_ptr<Instrument> MakeInstrument(int voices = kDefaultVoiceCount,
                                           const InstrumentControls& controls = {}) {
  auto instrument = Instrument::Create(MakeModule(), kRate, voices);
  if (instrument != nullptr) instrument->SetControls(controls);
  return instrument;
}

double MagnitudeAt(const std::vector<float>& x, double from, double length, double hz) {
  return Magnitude(x.data() + static_cast<size_t>(from * kRate),
                   static_cast<size_t>(length * kRate), kRate, hz);
}

TEST(InstrumentVoices, AChordSoundsAllItsNotes) {
  auto instrument = MakeInstrument();
  ASSERT_NE(instrument, nullptr);
  const uint8_t keys[] = {48, 52, 55};  // C3, E3, G3
  std::vector<Timed> events;
  for (uint8_t key : keys) events.push_back({0.0, MidiNoteOn(0, key, 100)});
  const std::vector<float> mono = Play(*instrument, events, 1.5).Mono();
  EXPECT_EQ(instrument->soundingVoices(), 3);
  double lowest = 1e300, highest = 0.0;
  for (uint8_t key : keys) {
    const double m = MagnitudeAt(mono, 0.2, 1.0, MidiNoteFrequency(key));
    lowest = std::min(lowest, m);
    highest = std::max(highest, m);
  }
  EXPECT_LT(20.0 * std::log10(highest / lowest), 12.0) << "the fundamentals within 12 dB";
}

// The angle (radians per sample) of the mode near `angle` that rings in `x` from `start`: the
// phase advance over `hop` samples between two Blackman-Harris windows of `window` samples of
// the first difference (which takes out the slowly fading mode at 0 Hz). Exact for one decaying
// mode; the neighbouring modes, a harmonic away, leak in far below a hundredth of a cent.
double RingingAngle(const std::vector<float>& x, size_t start, size_t window, size_t hop,
                    double angle) {
  const auto windowed = [&](size_t from, double at) {
    std::complex<double> sum = 0.0;
    for (size_t m = 0; m < window; ++m) {
      const double t =
          2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(window - 1);
      const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2.0 * t) -
                       0.01168 * std::cos(3.0 * t);
      const double difference = double{x[from + m]} - double{x[from + m - 1]};
      sum += w * difference * std::polar(1.0, -at * static_cast<double>(m));
    }
    return sum;
  };
  const double h = static_cast<double>(hop);
  for (int pass = 0; pass < 2; ++pass) {  // the second at the first's angle
    const double advance = std::arg(windowed(start + hop, angle) / windowed(start, angle));
    const double turns = std::round((angle * h - advance) / (2.0 * std::numbers::pi));
    angle = (advance + 2.0 * std::numbers::pi * turns) / h;
  }
  return angle;
}

// Notes played on the instrument with the musical controls the render tool and the plugin
// give (the pluck's decay, brightness and peak frequency, and a darker brightness, which
// damps and shortens segment B more) sound in tune across the keyboard at each rate: within
// 1 cent, from the lowest note to C8 and the top notes that still ring for tens of periods.
TEST(InstrumentTuning, NotesSoundInTuneAcrossTheKeyboardAtEveryRate) {
  InstrumentControls pluck;  // the defaults are the pluck preset's stream values
  const MusicalControls musical = MusicalOf(pluck.model);
  pluck.decaySeconds = musical.decaySeconds;
  pluck.brightnessHz = musical.brightnessHz;
  pluck.peakHz = musical.peakHz;
  InstrumentControls dark = pluck;
  dark.brightnessHz = 5000.0;
  struct Case {
    const char* name;
    const InstrumentControls* controls;
    double rate;
    std::vector<uint8_t> keys;
  };
  const std::vector<uint8_t> keyboard = {28, 45, 69, 81, 93, 96, 97, 100, 103, 105, 108};
  const Case cases[] = {
      {"pluck", &pluck, 44100.0, keyboard},
      {"pluck", &pluck, 48000.0, keyboard},
      {"pluck", &pluck, 96000.0, keyboard},
      {"dark", &dark, 44100.0, {28, 57, 81, 93, 97}},
      {"dark", &dark, 96000.0, {28, 57, 81, 93, 97}},
  };
  for (const Case& c : cases) {
    for (uint8_t key : c.keys) {
      SCOPED_TRACE(std::string(c.name) + " " + MidiNoteName(key) + " at " +
                   std::to_string(static_cast<int>(c.rate)));
      auto instrument = Instrument::Create(MakeModule(), c.rate, 1);
      ASSERT_NE(instrument, nullptr);
      instrument->SetControls(*c.controls);
      const double hz = MidiNoteFrequency(key);
      const double period = c.rate / hz;
      // From the end of the burst and two periods more; 8-period windows 16 periods apart.
      const size_t start = PluckLength(c.rate) + static_cast<size_t>(2.0 * period) + 1;
      const size_t window = static_cast<size_t>(8.0 * period);
      const size_t hop = static_cast<size_t>(16.0 * period);
      const size_t frames = start + hop + window + 1;
      std::vector<float> left(frames), right(frames);
      for (size_t at = 0; at < frames; at += kBlock) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, frames - at));
        const InstrumentEvent note = MidiNoteOn(0, key, 127);
        instrument->Process(&note, at == 0 ? 1 : 0, nullptr, left.data() + at, right.data() + at,
                            n);
      }
      const double wanted = 2.0 * std::numbers::pi * hz / c.rate;
      const double heard = RingingAngle(right, start, window, hop, wanted);
      EXPECT_NEAR(Cents(heard, wanted), 0.0, 1.0);
    }
  }
}

// Two voices; which of the keys A (110 Hz), B (146.8 Hz) and C (174.6 Hz) still sound after
// the events, with a long release so that released notes keep ringing unless their voice is
// taken.
TEST(InstrumentVoices, ANoteTakesAFreeVoiceThenTheOldestReleasedThenTheOldest) {
  constexpr uint8_t A = 45, B = 50, C = 53;
  struct Case {
    const char* name;
    std::vector<Timed> events;
    std::vector<uint8_t> sounding, silent;
  };
  const auto on = [](double t, uint8_t key) { return Timed{t, MidiNoteOn(0, key, 100)}; };
  const auto off = [](double t, uint8_t key) { return Timed{t, NoteOff(0, key)}; };
  const Case cases[] = {
      {"free voices", {on(0, A), on(0.1, B)}, {A, B}, {}},
      {"the oldest is taken", {on(0, A), on(0.1, B), on(0.2, C)}, {B, C}, {A}},
      {"a released voice before a held one",
       {on(0, A), on(0.1, B), off(0.15, B), on(0.2, C)},
       {A, C},
       {B}},
      {"the oldest released",
       {on(0, A), on(0.1, B), off(0.12, A), off(0.14, B), on(0.2, C)},
       {B, C},
       {A}},
      {"a key restrikes its own voice", {on(0, A), on(0.1, B), on(0.2, A)}, {A, B}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstrumentControls controls;
    controls.releaseSeconds = kMaxReleaseSeconds;
    auto instrument = MakeInstrument(2, controls);
    ASSERT_NE(instrument, nullptr);
    const std::vector<float> mono = Play(*instrument, c.events, 1.5).Mono();
    double loudest = 0.0;
    for (uint8_t key : {A, B, C}) {
      loudest = std::max(loudest, MagnitudeAt(mono, 0.4, 1.0, MidiNoteFrequency(key)));
    }
    for (uint8_t key : c.sounding) {
      EXPECT_GT(MagnitudeAt(mono, 0.4, 1.0, MidiNoteFrequency(key)), 0.1 * loudest)
          << "key " << int{key} << " should sound";
    }
    for (uint8_t key : c.silent) {
      EXPECT_LT(MagnitudeAt(mono, 0.4, 1.0, MidiNoteFrequency(key)), 0.01 * loudest)
          << "key " << int{key} << " should have lost its voice";
    }
  }
}

// A2 struck at 0 and held; at 0.5 s the case's events; the level (RMS) over a window after
// them against the level over the 20 ms before 0.5 s (or, for the pedal, against the same
// note left ringing).
TEST(InstrumentDamping, NoteOffPedalAllNotesOffAndAllSoundOff) {
  constexpr uint8_t kKey = 45;
  constexpr double kAt = 0.5;
  struct Case {
    const char* name;
    std::vector<Timed> events;  // after the note
    double from, length;        // the window measured, in seconds after kAt
    double minDrop, maxDrop;    // dB below the level before kAt
  };
  const auto cc = [](double t, uint8_t n, uint8_t v) { return Timed{t, Controller(0, n, v)}; };
  const Timed keyUp{kAt, NoteOff(0, kKey)};
  const Case cases[] = {
      {"note-off: 30 dB down within 1 s", {keyUp}, 1.0, 0.02, 30.0, 1e9},
      {"pedal down: held within 12 dB", {cc(0.1, 64, 127), keyUp}, 1.0, 0.02, -1e9, 12.0},
      {"pedal lifted: released",
       {cc(0.1, 64, 127), keyUp, cc(kAt + 0.5, 64, 0)},
       1.5,
       0.02,
       30.0,
       1e9},
      {"all notes off, pedal down: 60 dB within 100 ms",
       {cc(0.1, 64, 127), cc(kAt, 123, 0)},
       0.1,
       0.02,
       60.0,
       1e9},
      {"omni off implies all notes off", {cc(kAt, 124, 0)}, 0.1, 0.02, 60.0, 1e9},
      {"all sound off: 90 dB within 20 ms", {cc(kAt, 120, 0)}, 0.02, 0.01, 90.0, 1e9},
  };
  auto reference = MakeInstrument();
  ASSERT_NE(reference, nullptr);
  const std::vector<float> ringing =
      Play(*reference, {{0.0, MidiNoteOn(0, kKey, 100)}}, 2.5).Mono();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto instrument = MakeInstrument();
    ASSERT_NE(instrument, nullptr);
    std::vector<Timed> events = {{0.0, MidiNoteOn(0, kKey, 100)}};
    events.insert(events.end(), c.events.begin(), c.events.end());
    const std::vector<float> mono = Play(*instrument, events, 2.5).Mono();
    const double before = LevelDb(mono, kRate, kAt - 0.02, 0.02);
    const double after = LevelDb(mono, kRate, kAt + c.from, c.length);
    const bool pedalHold = c.maxDrop < 1e9;
    const double drop =
        (pedalHold ? LevelDb(ringing, kRate, kAt + c.from, c.length) : before) - after;
    EXPECT_GE(drop, c.minDrop);
    EXPECT_LE(drop, c.maxDrop);
  }
  // The next note after all sound off plays.
  auto instrument = MakeInstrument();
  const std::vector<float> mono = Play(*instrument,
                                       {{0.0, MidiNoteOn(0, kKey, 100)},
                                        {0.2, Controller(0, 120, 0)},
                                        {0.21, MidiNoteOn(0, kKey, 100)}},
                                       0.6)
                                      .Mono();
  EXPECT_GT(LevelDb(mono, kRate, 0.3, 0.1), -60.0);
}

// |1 - amt + amt / A(e^iw)| for the resonator as the model computes its coefficients, largest
// over a grid of 8192 points and then within one step of the largest on a grid 4000 times
// finer, far finer than the sharpest peak tested (Q 0.999: a half-power width of about
// 0.002 rad).
double MixGainScanned(float peakF, float peakQ, float peakAmt) {
  const double r = peakQ;
  double cosine = std::cos(static_cast<double>(3.14159274f) * peakF);
  if (peakF == 0.0f) cosine = 0.0;  // the model's cosine stays 0 for a "peak.f" of exactly 0
  const double a1 = static_cast<float>(2.0 * static_cast<float>(cosine) * r);
  const double a2 = static_cast<float>(-(r * r));
  const auto gain = [&](double w) {
    const std::complex<double> z = std::polar(1.0, -w);
    const std::complex<double> h = 1.0 / (1.0 - a1 * z - a2 * z * z);
    return std::abs((1.0 - peakAmt) + static_cast<double>(peakAmt) * h);
  };
  constexpr int kCoarse = 8192, kFine = 4000;
  double best = 0.0, at = 0.0;
  for (int i = 0; i <= kCoarse; ++i) {
    const double w = std::numbers::pi * i / kCoarse;
    if (gain(w) > best) best = gain(w), at = w;
  }
  const double step = std::numbers::pi / kCoarse;
  for (int i = -kFine; i <= kFine; ++i) best = std::max(best, gain(at + step * i / kFine));
  return best;
}

// Over a grid of the resonator's controls, the junction open and cut (where one loop gain
// says everything), "feed" at the top of its range: the loop gain with the feed LoopSafeFeed
// allows stays at or below 1 (segment B alone: feed^2 times the mix's gain; the whole string:
// feed^4 times it). Where the resonator
// is out of the way the feed is left as it is.
TEST(InstrumentBounds, TheResonatorsLoopGainStaysBelowOne) {
  for (float peakF : {0.0f, 0.02f, 0.15f, 0.5f, 0.9f, 1.0f}) {
    for (float peakQ : {0.0f, 0.5f, 0.85f, 0.97f, 0.99f, 0.999f}) {
      for (float peakAmt : {0.0f, 0.1f, 0.2f, 0.5f, 1.0f}) {
        const double mix = MixGainScanned(peakF, peakQ, peakAmt);
        for (float fPos : {0.0f, -1.0f}) {
          const double feed = LoopSafeFeed(1.0f, fPos, peakF, peakQ, peakAmt);
          const double loop = fPos == 0.0f ? std::pow(feed, 4) * mix : feed * feed * mix;
          EXPECT_LE(loop, 1.0) << peakF << " " << peakQ << " " << peakAmt << " " << fPos;
          EXPECT_GT(feed, 0.0);
        }
      }
    }
  }
  EXPECT_EQ(LoopSafeFeed(0.998f, 0.0f, 0.5f, 0.5f, 0.0f), 0.998f) << "the pluck preset";
  EXPECT_EQ(LoopSafeFeed(0.998f, -1.0f, 0.5f, 0.99f, 0.0f), 0.998f) << "a resonator not mixed";
}

// Every control at each end of its range (the others at their defaults), and a grid of the
// resonator's controls with "feed" at 1: a note never runs away (the guard stays silent), its
// string does not grow, and the next note sounds.
TEST(InstrumentBounds, NoControlsInRangeRunAway) {
  const InstrumentControls defaults;
  std::vector<InstrumentControls> settings;
  const float low[kModelControlCount] = {0.0f, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f,
                                         0.0f, 0.0f,  0.0f,  0.0f, 0.0f};
  const float high[kModelControlCount] = {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f,
                                          1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  for (int c = 1; c < kModelControlCount; ++c) {
    for (const float* end : {low, high}) {
      InstrumentControls s = defaults;
      s.model[c] = end[c];
      settings.push_back(s);
    }
  }
  for (float peakF : {0.0f, 0.05f, 0.15f, 0.5f, 1.0f}) {
    for (float peakQ : {0.5f, 0.88f, 0.97f, 0.99f}) {
      for (float peakAmt : {0.1f, 0.2f, 1.0f}) {
        InstrumentControls s = defaults;
        s.model[kPinFeed - 1] = 1.0f;
        s.model[kPinFLpf - 1] = 1.0f;
        s.model[kPinPeakF - 1] = peakF;
        s.model[kPinPeakQ - 1] = peakQ;
        s.model[kPinPeakAmt - 1] = peakAmt;
        settings.push_back(s);
      }
    }
  }
  for (const InstrumentControls& s : settings) {
    std::string name;
    for (float v : s.model) name += std::to_string(v) + " ";
    SCOPED_TRACE(name);
    auto instrument = MakeInstrument(2, s);
    ASSERT_NE(instrument, nullptr);
    int said = 0;
    instrument->SetLog([](void* count, const char*) { ++*static_cast<int*>(count); }, &said);
    const std::vector<float> mono =
        Play(*instrument, {{0.0, MidiNoteOn(0, 45, 127)}, {1.5, MidiNoteOn(0, 57, 127)}}, 1.8)
            .Mono();
    EXPECT_EQ(said, 0) << "the runaway guard fired";
    EXPECT_LE(LevelDb(mono, kRate, 1.2, 0.2), LevelDb(mono, kRate, 0.2, 0.2) + 1.0)
        << "the string grew";
    if (LevelDb(mono, kRate, 0.05, 0.2) > -80.0) {
      EXPECT_GT(LevelDb(mono, kRate, 1.5, 0.1), LevelDb(mono, kRate, 1.3, 0.1))
          << "the next note is heard";
    }
  }
}

// Beyond the ranges: the input string at 110 Hz driven by a square wave at its pitch at 24 dB
// above full scale grows past the guard's level; it is silenced, said once, and the next note
// plays.
TEST(InstrumentBounds, ARunawayIsClearedSaidOnceAndTheNextNotePlays) {
  InstrumentControls controls;
  controls.model[kPinFeed - 1] = 1.0f;
  controls.model[kPinFLpf - 1] = 1.0f;
  auto instrument = MakeInstrument(kDefaultVoiceCount, controls);
  ASSERT_NE(instrument, nullptr);
  int said = 0;
  instrument->SetLog([](void* count, const char*) { ++*static_cast<int*>(count); }, &said);
  std::vector<float> in(static_cast<size_t>(3 * kRate), 0.0f);
  for (size_t i = 0; i < static_cast<size_t>(2 * kRate); ++i) {
    in[i] = std::fmod(i * 110.0 / kRate, 1.0) < 0.5 ? kInputLimit : -kInputLimit;
  }
  const Stereo out = Play(*instrument, {{2.2, MidiNoteOn(0, 57, 100)}}, 3.0, in);
  EXPECT_EQ(said, 1);
  for (const std::vector<float>* channel : {&out.left, &out.right}) {
    for (float v : *channel) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1.0f);
  }
  const std::vector<float> mono = out.Mono();
  EXPECT_GT(MagnitudeAt(mono, 2.3, 0.6, MidiNoteFrequency(57)),
            10.0 * MagnitudeAt(mono, 2.3, 0.6, 110.0 * 1.5))
      << "the note sounds over what is left";
}

TEST(InstrumentLevel, TheLimiterPassesQuietSignalsAndNeverReachesPastFullScale) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in, lowest, highest;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f},    {0.25f, 0.25f, 0.25f},  {-0.5f, -0.5f, -0.5f},
      {0.75f, 0.66f, 0.67f}, {-2.0f, -0.9f, -0.85f}, {1e6f, 0.999f, 1.0f},
      {inf, 1.0f, 1.0f},     {-inf, -1.0f, -1.0f},   {nan, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_GE(SoftLimit(c.in), c.lowest) << c.in;
    EXPECT_LE(SoftLimit(c.in), c.highest) << c.in;
  }
  // Continuous and rising through the knee.
  float last = SoftLimit(0.49f);
  for (float x = 0.49f; x < 0.52f; x += 0.0001f) {
    EXPECT_GE(SoftLimit(x), last);
    EXPECT_LT(SoftLimit(x) - last, 0.0002f);
    last = SoftLimit(x);
  }
}

TEST(InstrumentLevel, ChordsStayWithinFullScaleAndHighNotesAreNotSquashed) {
  auto instrument = MakeInstrument();
  ASSERT_NE(instrument, nullptr);
  std::vector<Timed> chord;
  for (uint8_t key : {36, 40, 43, 48, 52, 55, 60, 64})
    chord.push_back({0.0, MidiNoteOn(0, key, 127)});
  const Stereo loud = Play(*instrument, chord, 1.0);
  for (const std::vector<float>* channel : {&loud.left, &loud.right}) {
    for (float v : *channel) ASSERT_LT(std::fabs(v), 1.0f);
  }
  // A single high note at velocity 100 stays below the limiter's knee: nothing is squashed.
  for (uint8_t key : {84, 96, 100, 103}) {
    auto one = MakeInstrument();
    const Stereo out = Play(*one, {{0.0, MidiNoteOn(0, key, 100)}}, 0.5);
    float peak = 0.0f;
    for (size_t i = 0; i < out.left.size(); ++i) {
      peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
    }
    EXPECT_LT(peak, kLimiterKnee) << "key " << int{key};
    EXPECT_GT(peak, 0.01f) << "key " << int{key};
  }
}

TEST(InstrumentMidi, ReadsOnlyWhatTheInstrumentActsOn) {
  using Kind = InstrumentEvent::Kind;
  struct Case {
    std::vector<uint8_t> bytes;
    bool read = false;
    Kind kind = Kind::kNoteOn;
    int key = 0, value = 0, bend = 0;
  };
  const Case cases[] = {
      {{0x90, 60, 100}, true, Kind::kNoteOn, 60, 100, 0},
      {{0x9F, 127, 1}, true, Kind::kNoteOn, 127, 1, 0},  // any channel
      {{0x90, 60, 0}, true, Kind::kNoteOff, 60, 0, 0},   // velocity 0 is a note off
      {{0x85, 61, 64}, true, Kind::kNoteOff, 61, 0, 0},
      {{0xE0, 0, 64}, true, Kind::kPitchBend, 0, 0, 0},
      {{0xE3, 0x7F, 0x7F}, true, Kind::kPitchBend, 0, 0, 8191},
      {{0xE0, 0, 0}, true, Kind::kPitchBend, 0, 0, -8192},
      {{0xB0, 123, 0}, true, Kind::kController, 123, 0, 0},
      {{0xB2, 64, 127}, true, Kind::kController, 64, 127, 0},
      {{0x90, 60, 100, 0x90, 62}, true, Kind::kNoteOn, 60, 100, 0},  // the rest is ignored
      {{0x90, 60}, false},                                           // too short
      {{}, false},
      {{0x90, 0x80, 100}, false},  // data bytes with the top bit set
      {{0x90, 60, 0xFF}, false},
      {{0x40, 60, 100}, false},  // no status byte
      {{0xF8, 0, 0}, false},     // system messages
      {{0xC0, 5, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    InstrumentEvent e;
    ASSERT_EQ(ReadMidi(c.bytes.data(), c.bytes.size(), 7, &e), c.read);
    if (!c.read) continue;
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.frame, 7u);
    if (c.kind != Kind::kPitchBend) {
      EXPECT_EQ(e.key, c.key);
    }
    if (c.kind == Kind::kNoteOn || c.kind == Kind::kController) {
      EXPECT_EQ(e.value, c.value);
    }
    if (c.kind == Kind::kPitchBend) {
      EXPECT_EQ(e.bend, c.bend);
    }
  }
  InstrumentEvent e;
  EXPECT_FALSE(ReadMidi(nullptr, 3, 0, &e));
  EXPECT_EQ(MidiNoteOn(0, 60, 127).level, kFullVelocityLevel);
}

}  // namespace
}  // namespace vorbel::testing
