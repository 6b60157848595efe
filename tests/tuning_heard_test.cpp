// The tuning as heard: plucks rendered through the loaded vorbel.so at the "p.str" values that
// TunePitch gives, with the fundamental measured from the output, for every preset of the render
// tool, several "f.lpf" values, two sample rates and every note from E1 up to the top of the
// playable range.
//
// Tolerance: 1 cent, what a player may ask of a tuned note. The estimators below are far finer:
// after the pluck's burst the output is a sum of decaying modes, and
// - for short loops (full length up to kShortLoop samples, few modes that die fast) a linear
//   prediction of the loop's exact order fitted by least squares has the modes' poles among its
//   roots: exact up to the float rounding of the output (below 0.001 cent here);
// - for longer loops the phase advance between two Blackman-Harris windows of the output's first
//   difference (which removes the slowly decaying mode at 0 Hz), taken at the expected frequency,
//   is exact for a single decaying mode; the neighbouring modes leak in below 0.05 cent with the
//   window lengths chosen from the predicted decay.
// So a failure means the tuning is off, not the measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/host_instance.h"
#include "host/module_library.h"
#include "host/streams.h"
#include "instrument/pitch.h"
#include "instrument/pluck.h"
#include "instrument/tuning.h"
#include "module/string_dsp.h"
#include "instrument/presets.h"

namespace vorbel {
namespace {

constexpr double kToleranceCents = 1.0;
// What TunePitch claims for its own result: the model's pole at the float p.str it returns.
constexpr double kModelCents = 0.01;
// The decay rate heard against the one reported, as a share.
constexpr double kDecayShare = 0.01;
constexpr int kLowestNote = 28;  // E1
constexpr double kPluckAmplitude = 0.4;
constexpr uint32_t kSeed = 1;
#if defined(VORBEL_TEST_SLOW_EMULATOR)
// About a hundred times slower under qemu: every fifth note (and the top one), which still
// crosses every octave and both ends of the range.
constexpr int kNoteStep = 5;
#else
constexpr int kNoteStep = 1;
#endif
constexpr float kRates[] = {44100.0f, 48000.0f};
// Besides each preset's own "f.lpf": no damping, and darker down to where only the lowest notes
// still ring.
constexpr float kDampings[] = {1.0f, 0.5f, 0.2f, 0.05f, 0.01f};

// Estimators (see the top of the file).
constexpr double kShortLoop = 24.0;     // samples of full length
constexpr int kPredictionRows = 4;      // least-squares rows per coefficient
constexpr double kSettlePeriods = 2.0;  // after the burst, before the phase windows
constexpr double kMinWindowPeriods = 3.0;
constexpr double kMaxWindowPeriods = 8.0;
constexpr double kMinHopPeriods = 2.0;
constexpr double kMaxHopPeriods = 32.0;
constexpr double kCoarseHopPeriods = 2.0;  // the first pass, unambiguous for errors below 1/4
constexpr int kRootIterations = 100;
// Newton from just inside the unit circle at the requested angle finds the mode nearest it.
constexpr double kNearCircle = 0.999;
constexpr double kCentsPerOctave = 1200.0;
constexpr double kTwoPi = 6.283185307179586476925286766559;

double Cents(double heard, double wanted) { return kCentsPerOctave * std::log2(heard / wanted); }

// A measured resonance: its angle (radians per sample) and radius per sample.
struct Heard {
  bool ok = false;
  double angle = 0.0;
  double radius = 0.0;
};

// Linear prediction y[n] = sum a_k y[n - 1 - k] of order `order` over `rows` samples from
// `start`, solved by Householder QR; the root of z^order - sum a_k z^(order - 1 - k) nearest
// `guess`, polished by Newton's method.
Heard Prony(const std::vector<float>& y, size_t start, int order, size_t rows,
            std::complex<double> guess) {
  const size_t k = static_cast<size_t>(order);
  std::vector<double> a(rows * k);  // row-major
  std::vector<double> b(rows);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < k; ++c) a[r * k + c] = y[start + k + r - 1 - c];
    b[r] = y[start + k + r];
  }
  std::vector<double> v(rows);
  for (size_t c = 0; c < k; ++c) {
    double norm = 0.0;
    for (size_t r = c; r < rows; ++r) norm += a[r * k + c] * a[r * k + c];
    norm = std::sqrt(norm);
    if (norm == 0.0) return {};
    const double alpha = a[c * k + c] > 0.0 ? -norm : norm;
    double vv = 0.0;
    for (size_t r = c; r < rows; ++r) {
      v[r] = a[r * k + c] - (r == c ? alpha : 0.0);
      vv += v[r] * v[r];
    }
    for (size_t cc = c; cc < k; ++cc) {
      double dot = 0.0;
      for (size_t r = c; r < rows; ++r) dot += v[r] * a[r * k + cc];
      for (size_t r = c; r < rows; ++r) a[r * k + cc] -= 2.0 * dot / vv * v[r];
    }
    double dot = 0.0;
    for (size_t r = c; r < rows; ++r) dot += v[r] * b[r];
    for (size_t r = c; r < rows; ++r) b[r] -= 2.0 * dot / vv * v[r];
  }
  std::vector<double> coefficients(k);
  for (size_t c = k; c-- > 0;) {
    double sum = b[c];
    for (size_t cc = c + 1; cc < k; ++cc) sum -= a[c * k + cc] * coefficients[cc];
    coefficients[c] = sum / a[c * k + c];
  }
  std::complex<double> z = guess;
  for (int i = 0; i < kRootIterations; ++i) {
    std::complex<double> p = 1.0;
    std::complex<double> dp = 0.0;
    for (double coefficient : coefficients) {
      dp = dp * z + p;
      p = p * z - coefficient;
    }
    const std::complex<double> step = p / dp;
    z -= step;
    if (std::abs(step) < 1e-15) break;
  }
  return {std::isfinite(std::arg(z)), std::arg(z), std::abs(z)};
}

// The Blackman-Harris windowed transform of `window` samples from `start` at `angle`.
std::complex<double> Windowed(const std::vector<double>& x, size_t start, size_t window,
                              double angle) {
  std::complex<double> sum = 0.0;
  for (size_t m = 0; m < window; ++m) {
    const double t = kTwoPi * static_cast<double>(m) / static_cast<double>(window - 1);
    const double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    sum += w * x[start + m] * std::polar(1.0, -angle * static_cast<double>(m));
  }
  return sum;
}

// The phase advance over `hop` samples at `angle`, unwrapped towards the expected advance.
Heard PhaseAdvance(const std::vector<double>& x, size_t start, size_t window, size_t hop,
                   double angle) {
  const std::complex<double> ratio =
      Windowed(x, start + hop, window, angle) / Windowed(x, start, window, angle);
  const double expected = angle * static_cast<double>(hop);
  const double turns = std::round((expected - std::arg(ratio)) / kTwoPi);
  const double h = static_cast<double>(hop);
  return {std::isfinite(std::arg(ratio)), (std::arg(ratio) + kTwoPi * turns) / h,
          std::pow(std::abs(ratio), 1.0 / h)};
}

// How to measure one note: where the free response starts, which estimator, and how long the
// render must be.
struct Plan {
  bool prony = false;
  size_t start = 0;
  int order = 0;  // prony
  size_t rows = 0;
  size_t window = 0;  // phase advance
  size_t hop = 0;
  size_t length = 0;
};

Plan PlanFor(float rate, float pStr, const StringSettings& settings, double frequency,
             double periodsTo60dB) {
  const StringLengths lengths = LengthsOf(rate, pStr, settings.pPos, settings.fLpf);
  const size_t burst = PluckLength(rate);
  Plan plan;
  if (lengths.full <= kShortLoop) {
    // The loop's order: both interpolated delays twice, the two lowpasses, the resonator.
    const float a =
        static_cast<float>(static_cast<double>(lengths.full) - double{lengths.segmentB});
    const DelayPair pairA = SplitDelay(a);
    const DelayPair pairB = SplitDelay(lengths.segmentB);
    const bool lowpass = DampCoefficient(settings.fLpf) != 0.0f;
    const bool peak = settings.peakAmt != 0.0f && settings.peakQ != 0.0f;
    plan.prony = true;
    plan.order = 2 * (pairA.whole + (pairA.fraction != 0.0f)) +
                 2 * (pairB.whole + (pairB.fraction != 0.0f)) + 2 * lowpass + 2 * peak;
    plan.rows = kPredictionRows * static_cast<size_t>(plan.order);
    plan.start = burst + 2 * static_cast<size_t>(std::ceil(lengths.full)) + 2;
    plan.length = plan.start + plan.rows + static_cast<size_t>(plan.order) + 1;
    return plan;
  }
  const double period = rate / frequency;
  const double window = std::clamp(periodsTo60dB / 4.0, kMinWindowPeriods, kMaxWindowPeriods);
  const double hop = std::clamp(periodsTo60dB / 2.0, kMinHopPeriods, kMaxHopPeriods);
  plan.window = static_cast<size_t>(window * period);
  plan.hop = static_cast<size_t>(hop * period);
  plan.start = burst + static_cast<size_t>(kSettlePeriods * period);
  plan.length = plan.start + plan.window + plan.hop + 2;
  return plan;
}

// The mode nearest `angle` (and `radius`, for the exact estimate).
Heard Measure(const Plan& plan, const std::vector<float>& out, double angle, double radius) {
  if (plan.prony) {
    return Prony(out, plan.start, plan.order, plan.rows, std::polar(radius, angle));
  }
  std::vector<double> difference(out.size());
  for (size_t i = 1; i < out.size(); ++i) difference[i] = double{out[i]} - double{out[i - 1]};
  const double period = kTwoPi / angle;
  const Heard coarse = PhaseAdvance(difference, plan.start, plan.window,
                                    static_cast<size_t>(kCoarseHopPeriods * period), angle);
  if (!coarse.ok) return coarse;
  return PhaseAdvance(difference, plan.start, plan.window, plan.hop, coarse.angle);
}

class TuningHeardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    library_ = ModuleLibrary::Load(DefaultModulePath(), &error).release();
    ASSERT_NE(library_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }

  // A pluck at sample 0 with the preset's pins, "f.lpf" and "p.str" held: "out2".
  static std::vector<float> Render(const Preset& preset, float fLpf, float rate, float pStr,
                                   size_t length) {
    std::string error;
    const std::unique_ptr<HostInstance> instance = HostInstance::Create(*library_, &error);
    EXPECT_NE(instance, nullptr) << error;
    if (!instance) return {};
    instance->SetSampleRate(rate);
    instance->Open();
    StreamSet set = StreamSet::ForInstance(*instance, length);
    const auto pin = [&](const std::string& name) -> std::vector<float>& {
      return set[static_cast<size_t>(instance->PinIndex(name))];
    };
    for (const PinSetting& setting : preset.settings) {
      std::fill(pin(setting.pin).begin(), pin(setting.pin).end(), setting.value);
    }
    std::fill(pin("f.lpf").begin(), pin("f.lpf").end(), fLpf);
    std::fill(pin("p.str").begin(), pin("p.str").end(), pStr);
    const std::vector<float> burst =
        PluckBurst(std::min(PluckLength(rate), length), kPluckAmplitude, kSeed);
    std::copy(burst.begin(), burst.end(), pin("in").begin());
    RenderBlocks(*instance, set, {4096});
    return pin("out2");
  }

  static StringSettings SettingsOf(const Preset& preset, float fLpf) {
    StringSettings settings;
    for (const PinSetting& setting : preset.settings) {
      SetStringSetting(&settings, setting.pin, setting.value);
    }
    settings.fLpf = fLpf;
    return settings;
  }

  // The mode of a render at p.str nearest `frequency` (and `radius`, for the exact estimate).
  static Heard HeardAt(const Preset& preset, const StringSettings& settings, float rate, float pStr,
                       double frequency, double periodsTo60dB, double radius = kNearCircle) {
    const Plan plan = PlanFor(rate, pStr, settings, frequency, periodsTo60dB);
    const std::vector<float> out = Render(preset, settings.fLpf, rate, pStr, plan.length);
    return Measure(plan, out, kTwoPi * frequency / rate, radius);
  }

  static ModuleLibrary* library_;
};

ModuleLibrary* TuningHeardTest::library_ = nullptr;

std::vector<float> DampingsOf(const Preset& preset) {
  std::vector<float> dampings(std::begin(kDampings), std::end(kDampings));
  for (const PinSetting& setting : preset.settings) {
    if (setting.pin == "f.lpf") dampings.insert(dampings.begin(), setting.value);
  }
  return dampings;
}

// Every note from E1 to the top of the range that rings is in tune as heard. A note that dies
// within a few periods is a click rather than a note (the range query names the highest that
// rings, for a warning); where its loop is short enough for the exact estimate, the resonance
// TunePitch reports for it must still be the one heard. With the junction nearly closed, the
// notes below segment B's own pitch are checked by their own test.
TEST_F(TuningHeardTest, EveryNoteSoundsInTune) {
  for (const Preset& preset : Presets()) {
    for (const float rate : kRates) {
      double worst = 0.0;
      double worstDecay = 0.0;
      std::string worstAt;
      int heardNotes = 0;
      for (const float fLpf : DampingsOf(preset)) {
        const StringSettings settings = SettingsOf(preset, fLpf);
        const PlayableRange range = PlayableRangeOf(rate, settings);
        SCOPED_TRACE(preset.name + ", f.lpf " + std::to_string(fLpf) + ", " + std::to_string(rate) +
                     " Hz");
        ASSERT_EQ(range.limit, PlayableRange::Limit::kMinimumLength);
        ASSERT_GT(range.highestNote, kLowestNote + 12);
        std::vector<int> notes;
        for (int note = kLowestNote; note < range.highestNote; note += kNoteStep) {
          notes.push_back(note);
        }
        notes.push_back(range.highestNote);
        for (const int note : notes) {
          const double frequency = MidiNoteFrequency(note);
          const Tuning tuning = TunePitch(frequency, rate, settings);
          SCOPED_TRACE(MidiNoteName(note));
          ASSERT_EQ(tuning.range, Tuning::Range::kPlayable);
          const bool dies = DiesWithinFewPeriods(tuning.resonance);
          if (!dies) {
            EXPECT_LE(std::fabs(tuning.cents), kModelCents);
          }
          if (frequency < range.lowestDirect) {
            EXPECT_TRUE(tuning.faint);
            continue;
          }
          EXPECT_FALSE(tuning.faint);
          const Plan plan =
              PlanFor(rate, tuning.pStr, settings, frequency, tuning.resonance.periodsTo60dB);
          if (dies && !plan.prony) continue;
          // A note that rings is in tune: the mode nearest the request is heard there. For one
          // that dies the result at least tells the truth: the sound has the mode it reports.
          const Heard heard =
              dies ? HeardAt(preset, settings, rate, tuning.pStr, tuning.resonance.frequency,
                             tuning.resonance.periodsTo60dB, tuning.resonance.radius)
                   : HeardAt(preset, settings, rate, tuning.pStr, frequency,
                             tuning.resonance.periodsTo60dB);
          ASSERT_TRUE(heard.ok);
          const double heardFrequency = heard.angle * rate / kTwoPi;
          if (dies) {
            EXPECT_LE(std::fabs(Cents(heardFrequency, tuning.resonance.frequency)), kToleranceCents)
                << "p.str " << tuning.pStr;
            continue;
          }
          const double cents = Cents(heardFrequency, frequency);
          EXPECT_LE(std::fabs(cents), kToleranceCents) << "p.str " << tuning.pStr;
          // And it dies as fast as reported (what the warning for short notes relies on).
          const double decay = std::log(heard.radius) / std::log(tuning.resonance.radius);
          EXPECT_NEAR(decay, 1.0, kDecayShare) << "p.str " << tuning.pStr;
          worstDecay = std::max(worstDecay, std::fabs(decay - 1.0));
          ++heardNotes;
          if (std::fabs(cents) > worst) {
            worst = std::fabs(cents);
            worstAt = MidiNoteName(note) + " at f.lpf " + std::to_string(fLpf);
          }
        }
      }
      std::printf("%s at %.0f Hz: %d notes heard, worst %.4f cents (%s), decay within %.4f\n",
                  preset.name.c_str(), static_cast<double>(rate), heardNotes, worst,
                  worstAt.c_str(), worstDecay);
    }
  }
}

// The fault this library removes, seen by the same measurement: the nominal value of A6 sounds
// flat by about 24 cents with the pluck preset, more than the tolerance by far.
TEST_F(TuningHeardTest, TheNominalValueSoundsFlat) {
  const Preset& pluck = *FindPreset("pluck");
  const StringSettings settings = SettingsOf(pluck, 0.85f);
  constexpr float kRate = 44100.0f;
  const double a6 = MidiNoteFrequency(93);
  const float nominal = static_cast<float>(NominalStreamValue(a6));
  const Resonance predicted = ResonanceAt(nominal, kRate, settings);
  const Heard heard = HeardAt(pluck, settings, kRate, nominal, a6, predicted.periodsTo60dB);
  ASSERT_TRUE(heard.ok);
  EXPECT_NEAR(Cents(heard.angle * kRate / kTwoPi, a6), -23.9, 0.1);
  EXPECT_NEAR(Cents(predicted.frequency, a6), -23.9, 0.1);
}

// The two-strings preset (junction nearly closed): below the pitch of segment B alone, p.str can
// move only segment A, which the pickups hear only through the junction. The result says so,
// puts segment A's resonance in tune by the model's account, and what sounds is segment B at its
// own pitch, as the range query reports it.
TEST_F(TuningHeardTest, BelowSegmentBOnlySegmentAFollows) {
  const Preset& preset = *FindPreset("two-strings");
  constexpr int kStep = 3;
  for (const float rate : kRates) {
    const StringSettings settings = SettingsOf(preset, 0.85f);
    const PlayableRange range = PlayableRangeOf(rate, settings);
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    ASSERT_GT(range.lowestDirect, MidiNoteFrequency(kLowestNote + 12));
    EXPECT_LT(range.lowest, MidiNoteFrequency(kLowestNote));
    for (int note = kLowestNote; MidiNoteFrequency(note) < range.lowestDirect; note += kStep) {
      SCOPED_TRACE(MidiNoteName(note));
      const double frequency = MidiNoteFrequency(note);
      const Tuning tuning = TunePitch(frequency, rate, settings);
      EXPECT_EQ(tuning.range, Tuning::Range::kPlayable);
      EXPECT_EQ(tuning.segment, Tuning::Segment::kSegmentA);
      EXPECT_TRUE(tuning.faint);
      EXPECT_LE(std::fabs(tuning.cents), kModelCents);
      // Segment B rings long at this damping: the longest windows.
      const Heard heard = HeardAt(preset, settings, rate, tuning.pStr, range.lowestDirect,
                                  std::numeric_limits<double>::infinity());
      ASSERT_TRUE(heard.ok);
      EXPECT_LE(std::fabs(Cents(heard.angle * rate / kTwoPi, range.lowestDirect)), kToleranceCents);
    }
    const Tuning above = TunePitch(range.lowestDirect * 1.001, rate, settings);
    EXPECT_EQ(above.segment, Tuning::Segment::kSegmentB);
    EXPECT_FALSE(above.faint);
  }
}

// The ends of the range and loops that cannot sound, as the callers' warnings need them.
TEST_F(TuningHeardTest, RangeEndsAndSilentLoops) {
  const Preset& pluck = *FindPreset("pluck");
  constexpr float kRate = 44100.0f;
  const StringSettings settings = SettingsOf(pluck, 0.85f);
  const PlayableRange range = PlayableRangeOf(kRate, settings);
  ASSERT_EQ(range.limit, PlayableRange::Limit::kMinimumLength);
  EXPECT_EQ(MidiNoteName(range.highestNote), "D#9");  // the damping lowers it from fs/4
  EXPECT_EQ(range.highestRinging, range.highest);     // light damping: every note rings

  // Above the top: the shortest string, reported as such.
  const Tuning above = TunePitch(MidiNoteFrequency(range.highestNote + 1), kRate, settings);
  EXPECT_EQ(above.range, Tuning::Range::kAbove);
  EXPECT_NEAR(LengthsOf(kRate, above.pStr, settings.pPos, settings.fLpf).full, 2.0f, 1e-5f);
  EXPECT_NEAR(above.resonance.frequency, range.highest, 1e-6 * range.highest);
  // Below the longest string.
  const Tuning below = TunePitch(1.0, kRate, settings);
  EXPECT_EQ(below.range, Tuning::Range::kBelow);
  EXPECT_NEAR(LengthsOf(kRate, below.pStr, settings.pPos, settings.fLpf).full, 8191.0f, 1e-3f);
  EXPECT_NEAR(below.resonance.frequency, range.lowest, 1e-6 * range.lowest);

  // Heavy damping: the high notes die within a few periods; the range names where they start.
  const StringSettings dark = SettingsOf(pluck, 0.05f);
  const PlayableRange darkRange = PlayableRangeOf(kRate, dark);
  ASSERT_GT(darkRange.highestRinging, 0.0);
  ASSERT_LT(darkRange.highestRinging, darkRange.highest);
  EXPECT_FALSE(
      DiesWithinFewPeriods(TunePitch(darkRange.highestRinging * 0.99, kRate, dark).resonance));
  EXPECT_TRUE(
      DiesWithinFewPeriods(TunePitch(darkRange.highestRinging * 1.01, kRate, dark).resonance));

  // Loops without a resonance, and a segment B that vanishes: nothing to tune.
  struct Silent {
    const char* what;
    StringSettings settings;
    PlayableRange::Limit limit;
  };
  StringSettings holding = settings;
  holding.fLpf = 0.0f;  // the lowpass holds: nothing returns from segment B
  StringSettings mute = settings;
  mute.feed = 0.0f;
  StringSettings vanishing = settings;
  vanishing.pPos = 1.5f;  // segment B shorter than a sample
  const Silent silents[] = {{"f.lpf 0", holding, PlayableRange::Limit::kSilent},
                            {"feed 0", mute, PlayableRange::Limit::kSilent},
                            {"p.pos 1.5", vanishing, PlayableRange::Limit::kSegmentB}};
  for (const Silent& silent : silents) {
    SCOPED_TRACE(silent.what);
    EXPECT_EQ(PlayableRangeOf(kRate, silent.settings).limit, silent.limit);
    const Tuning tuning = TunePitch(440.0, kRate, silent.settings);
    EXPECT_EQ(tuning.range, Tuning::Range::kSilent);
    EXPECT_EQ(tuning.pStr, 0.5f);  // the nominal value
    EXPECT_EQ(ResonanceAt(0.5f, kRate, silent.settings).frequency, 0.0);
  }
}

}  // namespace
}  // namespace vorbel
