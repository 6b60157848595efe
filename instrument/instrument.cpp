#include "instrument/instrument.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "instrument/pitch.h"
#include "instrument/pluck.h"
#include "instrument/portable_math.h"
#include "instrument/tuning.h"
#include "module/fp_env.h"
#include "module/string_dsp.h"

namespace vorbel {

namespace {

// Frames the voices run per call of the model. Voices are checked (silent, ran away) on a
// grid of this many frames counted from Reset, never at a host block's edges, so that the
// same events give the same bits whatever the host's block division.
constexpr uint32_t kChunkFrames = 256;
// A voice whose output stays below this for kQuietFrames frames (the longest delay a line can
// hold, so nothing is still on its way to a pickup) stops being processed.
constexpr float kQuietLevel = 1e-5f;  // -100 dBFS
constexpr uint64_t kQuietFrames = 8192;
// The gain of segment B's loop per round trip that "feed" is held to where the resonator
// would take it higher: just below 1, so the longest rings stay long.
constexpr double kMaxLoopGain = 0.9995;
constexpr uint32_t kFirstSeed = 1;  // the render tool's default seed for its first pluck
constexpr int kNoKey = -1;
constexpr double kMaxVelocity = 127.0;
constexpr double kLog2Of10 = 3.32192809488736235;
// The corner of the lowpass a note's burst passes: bright, and below every rate's Nyquist.
constexpr double kPluckCornerHz = 6000.0;
// The pluck: noise (its brightness) over a smooth push (its body), as shares of its level.
constexpr double kPluckNoiseShare = 0.5;
constexpr double kPluckPushShare = 0.5;
// Where the brightness is matched between rates: near the top of a string's strong partials.
constexpr double kBrightnessReferenceHz = 2000.0;

// MIDI.
constexpr uint8_t kStatusMask = 0xF0;
constexpr uint8_t kNoteOffStatus = 0x80;
constexpr uint8_t kNoteOnStatus = 0x90;
constexpr uint8_t kControlChangeStatus = 0xB0;
constexpr uint8_t kPitchBendStatus = 0xE0;
constexpr uint8_t kDataMask = 0x80;
constexpr int kBendCentre = 8192;
constexpr uint8_t kSustainPedal = 64;
constexpr uint8_t kPedalDownFrom = 64;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kResetControllers = 121;
constexpr uint8_t kAllNotesOff = 123;  // 124..127 (omni and mono/poly) imply it

// The pins every voice shares a stream for: all but "in", "p.str" and "feed".
constexpr int kSharedPins[] = {kPinPPos,  kPinFPos,  kPinIPos,    kPinOPos, kPinFLpf,
                               kPinPeakF, kPinPeakQ, kPinPeakAmt, kPinOPos2};

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

float SafeInput(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -kInputLimit, kInputLimit);
}

float HeldIn(float value, float low, float high, float fallback) {
  if (std::isnan(value)) return fallback;
  return std::clamp(value, low, high);
}

// The largest gain of the two-pole resonator y = x + 2 r cos(theta) y1 - r^2 y2 over all
// frequencies: 1 / min |A(e^iw)|, where |A|^2 is a quadratic in cos(w) (exact, not sampled).
double ResonatorPeakGain(double r, double theta) {
  if (r == 0.0) return 1.0;
  double sine = 0.0, cosine = 0.0;
  portable::SinCos(theta, &sine, &cosine);
  const double s = 1.0 + r * r;
  const double x = std::clamp(s * cosine / (2.0 * r), -1.0, 1.0);
  const double p =
      4.0 * r * r * x * x - 4.0 * r * s * cosine * x + s * s - 4.0 * r * r * sine * sine;
  if (!(p > 0.0)) return std::numeric_limits<double>::infinity();
  return 1.0 / std::sqrt(p);
}

// Sufficient for segment B's loop not to grow, with the per-pass gains a (segment A: feed^2)
// and b (segment B: feed^2 times the resonator mix's largest gain) and the junction's
// p = -"f.pos": either both below 1 (the junction's scattering has norm 1), or, from the
// loop's determinant 1 + p (a + b) - (1 - 2p) a b, p (a + b) + |1 - 2p| a b below 1 (exact
// for the open junction, where only the product a b matters).
bool LoopBounded(double feed, double mixGain, double p) {
  const double a = feed * feed;
  const double b = a * mixGain;
  const double separate = std::max(a, b);
  const double joined = p * (a + b) + std::fabs(1.0 - 2.0 * p) * a * b;
  return std::min(separate, joined) <= kMaxLoopGain;
}

}  // namespace

float SoftLimit(float x) {
  const double v = static_cast<double>(x);
  if (std::isnan(v)) return 0.0f;
  const double a = std::fabs(v);
  if (a <= kLimiterKnee) return x;
  const double u = (a - kLimiterKnee) / (1.0 - kLimiterKnee);
  const double y = kLimiterKnee + (1.0 - kLimiterKnee) * (1.0 - 1.0 / (1.0 + u));  // inf: 1
  return static_cast<float>(v < 0.0 ? -y : y);
}

float LoopSafeFeed(float feed, float fPos, float peakF, float peakQ, float peakAmt) {
  const HostFpGuard fpGuard;
  const double r = static_cast<double>(peakQ);
  // "peak.f" exactly 0 from a voice's start leaves the model's cosine at 0 (a quarter of the
  // rate): allow for both.
  double gain = ResonatorPeakGain(r, static_cast<double>(kPi) * static_cast<double>(peakF));
  if (peakF == 0.0f) gain = std::max(gain, ResonatorPeakGain(r, static_cast<double>(kPi) * 0.5));
  const double amt = static_cast<double>(peakAmt);
  const double mixGain = std::fabs(1.0 - amt) + std::fabs(amt) * gain;
  const double p = -static_cast<double>(fPos);
  const double wanted = static_cast<double>(feed);
  if (LoopBounded(wanted, mixGain, p)) return feed;
  double low = 0.0, high = wanted;  // bounded at low, not at high
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (low + high);
    (LoopBounded(mid, mixGain, p) ? low : high) = mid;
  }
  float safe = static_cast<float>(low);
  if (static_cast<double>(safe) > low) safe = std::nextafter(safe, 0.0f);  // round down
  return safe;
}

namespace {

// The loss per period at kBrightnessReferenceHz of the damping lowpass (twice) and of the
// loop's linearly interpolated delays, for the lowpass coefficient `a` at `rate`. A wave passes
// four of them a period, whose fractions depend on the note; they are counted as two at the
// average loss (2 f (1 - f) averages 1/3 for a uniform fraction), the weight at which A2's
// measured brightness matched best between rates.
// `cosine` is ReferenceCosine(rate).
double LossAtReference(double a, double cosine) {
  const double q = 1.0 - a;
  const double damping = a * a / (1.0 - 2.0 * q * cosine + q * q);
  const double interpolation = 1.0 - (1.0 - cosine) / 3.0;
  return damping * interpolation * interpolation;
}

// The cosine of kBrightnessReferenceHz's angle per sample at `rate`.
double ReferenceCosine(double rate) {
  double sine = 0.0, cosine = 0.0;
  portable::SinCos(2.0 * std::numbers::pi * kBrightnessReferenceHz / rate, &sine, &cosine);
  return cosine;
}

}  // namespace

float BrightnessValue(double hz, double sampleRate) {
  if (!(hz > 0.0) || !(sampleRate > 0.0)) return 0.0f;
  const double atReference = 1.0 - portable::Exp(-2.0 * std::numbers::pi * hz / kPresetRate);
  if (sampleRate == kPresetRate) return static_cast<float>(std::clamp(atReference, 0.0, 1.0));
  // Elsewhere the coefficient at which a period loses as much at the reference frequency as it
  // does at the presets' rate: the interpolated delays darken low rates and spare high ones.
  const double target =
      LossAtReference(std::clamp(atReference, 0.0, 1.0), ReferenceCosine(kPresetRate));
  const double cosine = ReferenceCosine(sampleRate);
  if (LossAtReference(1.0, cosine) <= target) return 1.0f;
  double low = 0.0, high = 1.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (low + high);
    (LossAtReference(mid, cosine) < target ? low : high) = mid;
  }
  return static_cast<float>(high);
}

float RampValue(float from, float to, uint32_t i, uint32_t n) {
  if (i + 1 >= n) return to;
  const double t = static_cast<double>(i + 1) / static_cast<double>(n);
  return static_cast<float>(static_cast<double>(from) +
                            (static_cast<double>(to) - static_cast<double>(from)) * t);
}

float PeakFrequencyValue(double hz, double sampleRate) {
  if (!(hz > 0.0) || !(sampleRate > 0.0)) return 0.0f;
  return static_cast<float>(std::min(1.0, 2.0 * hz / sampleRate));
}

namespace {

// The gain of one period of a note at `noteHz` apart from "feed": the damping lowpass twice
// and the resonator's mix once.
double PeriodLoss(double noteHz, double sampleRate, float fLpf, float peakF, float peakQ,
                  float peakAmt) {
  double sine = 0.0, cosine = 0.0;
  portable::SinCos(2.0 * std::numbers::pi * noteHz / sampleRate, &sine, &cosine);
  // The damping lowpass y = a x + (1 - a) y1 at the note, squared.
  const double a = std::clamp(static_cast<double>(fLpf), 0.0, 1.0), q = 1.0 - a;
  const double damping = a * a / (1.0 - 2.0 * q * cosine + q * q);
  // The resonator's mix at the note, with its coefficients as the model rounds them.
  double peakSine = 0.0, peakCosine = 0.0;
  portable::SinCos(static_cast<double>(kPi) * static_cast<double>(peakF), &peakSine, &peakCosine);
  const double r = static_cast<double>(peakQ);
  const double a1 =
      static_cast<float>(2.0 * static_cast<double>(static_cast<float>(peakCosine)) * r);
  const double a2 = static_cast<float>(-(r * r));
  const double cos2 = cosine * cosine - sine * sine, sin2 = 2.0 * sine * cosine;
  // A(e^iw) = 1 - a1 e^-iw - a2 e^-2iw.
  const double re = 1.0 - a1 * cosine - a2 * cos2, im = a1 * sine + a2 * sin2;
  const double amt = static_cast<double>(peakAmt);
  const double denominator = re * re + im * im;
  const double mixRe = (1.0 - amt) + amt * re / denominator, mixIm = -amt * im / denominator;
  const double mix = std::sqrt(mixRe * mixRe + mixIm * mixIm);
  return damping * mix;
}

double PassesPerPeriod(float fPos) { return fPos > -0.5f ? 4.0 : 2.0; }

}  // namespace

float DecayFeed(double seconds, double noteHz, double sampleRate, float fLpf, float fPos,
                float peakF, float peakQ, float peakAmt, double delayLoss) {
  const HostFpGuard fpGuard;
  if (!(seconds > 0.0) || !(noteHz > 0.0) || !(sampleRate > 0.0)) return 0.0f;
  const double loss = PeriodLoss(noteHz, sampleRate, fLpf, peakF, peakQ, peakAmt) * delayLoss;
  if (!(loss > 0.0)) return 0.0f;
  const double passes = PassesPerPeriod(fPos);
  const double perPeriod = portable::Exp2(-3.0 * kLog2Of10 / (seconds * noteHz));
  const double feed = portable::Exp2(portable::Log2(perPeriod / loss) / passes);
  return static_cast<float>(std::clamp(feed, 0.0, 1.0));
}

double DelayLoss(float pStr, double noteHz, double sampleRate, float pPos, float fLpf, float fPos) {
  const HostFpGuard fpGuard;
  if (!(noteHz > 0.0) || !(sampleRate > 0.0) || !std::isfinite(pStr)) return 1.0;
  const StringLengths lengths = LengthsOf(static_cast<float>(sampleRate), pStr, pPos, fLpf);
  const float b = lengths.segmentB;
  const float a = static_cast<float>(static_cast<double>(lengths.full) - static_cast<double>(b));
  double sine = 0.0, cosine = 0.0;
  portable::SinCos(2.0 * std::numbers::pi * noteHz / sampleRate, &sine, &cosine);
  // |1 - f + f e^-iw|^2 = 1 - 2 f (1 - f) (1 - cos w), for one pass each of A and B.
  const auto kept = [&](float length) {
    const double f = static_cast<double>(SplitDelay(length).fraction);
    return 1.0 - 2.0 * f * (1.0 - f) * (1.0 - cosine);
  };
  return fPos > -0.5f ? kept(a) * kept(b) : kept(b);
}

double BrightnessHzOf(float fLpf, double sampleRate) {
  if (!(fLpf > 0.0f)) return 0.0;
  if (!(fLpf < 1.0f)) return std::numeric_limits<double>::infinity();
  return -portable::Log2(1.0 - static_cast<double>(fLpf)) / portable::Log2(std::numbers::e) *
         sampleRate / (2.0 * std::numbers::pi);
}

double PeakHzOf(float peakF, double sampleRate) {
  return static_cast<double>(peakF) * sampleRate / 2.0;
}

double DecaySecondsOf(float feed, double noteHz, double sampleRate, float fLpf, float fPos,
                      float peakF, float peakQ, float peakAmt) {
  const HostFpGuard fpGuard;
  const double loss = PeriodLoss(noteHz, sampleRate, fLpf, peakF, peakQ, peakAmt);
  const double f = static_cast<double>(feed);
  const double perPeriod = loss * (PassesPerPeriod(fPos) == 4.0 ? f * f * f * f : f * f);
  if (!(perPeriod > 0.0)) return 0.0;
  if (!(perPeriod < 1.0)) return std::numeric_limits<double>::infinity();
  // 10^(-3 / (T f0)) = perPeriod.
  return -3.0 * kLog2Of10 / (portable::Log2(perPeriod) * noteHz);
}

double FourDigits(double value) {
  if (!(value > 0.0) || !std::isfinite(value)) return value;
  double scale = 1.0;
  while (value * scale < 1000.0) scale *= 10.0;
  while (value * scale >= 10000.0) scale /= 10.0;
  return std::nearbyint(value * scale) / scale;
}

MusicalControls MusicalOf(const float model[kModelControlCount]) {
  const auto at = [&](int pin) { return model[pin - kPinFirstControl]; };
  MusicalControls musical;
  musical.decaySeconds =
      FourDigits(DecaySecondsOf(at(kPinFeed), kPresetNoteHz, kPresetRate, at(kPinFLpf),
                                at(kPinFPos), at(kPinPeakF), at(kPinPeakQ), at(kPinPeakAmt)));
  musical.brightnessHz = FourDigits(BrightnessHzOf(at(kPinFLpf), kPresetRate));
  musical.peakHz = FourDigits(PeakHzOf(at(kPinPeakF), kPresetRate));
  return musical;
}

InstrumentControls InstrumentControls::Held(const InstrumentControls& fallback) const {
  InstrumentControls held = *this;
  const float* f = fallback.model;
  float* m = held.model;
  const float kHuge = 1e3f;  // pitches far beyond anything audible, still finite
  const auto at = [](int pin) { return pin - kPinFirstControl; };
  m[at(kPinPStr)] = HeldIn(m[at(kPinPStr)], -kHuge, kHuge, f[at(kPinPStr)]);
  m[at(kPinPPos)] = HeldIn(m[at(kPinPPos)], -kHuge, kHuge, f[at(kPinPPos)]);
  m[at(kPinFPos)] = HeldIn(m[at(kPinFPos)], -1.0f, 0.0f, f[at(kPinFPos)]);
  for (int pin : {kPinIPos, kPinOPos, kPinOPos2, kPinFLpf, kPinPeakF, kPinPeakAmt, kPinFeed}) {
    m[at(pin)] = HeldIn(m[at(pin)], 0.0f, 1.0f, f[at(pin)]);
  }
  m[at(kPinPeakQ)] = HeldIn(m[at(kPinPeakQ)], 0.0f, kMaxPeakQ, f[at(kPinPeakQ)]);
  if (std::isnan(held.inputPitchHz)) held.inputPitchHz = fallback.inputPitchHz;
  if (!(held.releaseSeconds >= kMinReleaseSeconds)) {
    held.releaseSeconds =
        std::isnan(held.releaseSeconds) ? fallback.releaseSeconds : kMinReleaseSeconds;
  }
  held.releaseSeconds = std::min(held.releaseSeconds, kMaxReleaseSeconds);
  // A musical control that is not a positive number leaves its stream value as it is.
  if (!(held.decaySeconds > 0.0)) held.decaySeconds = std::numeric_limits<double>::quiet_NaN();
  held.decaySeconds = std::clamp(held.decaySeconds, kMinDecaySeconds, kMaxDecaySeconds);
  if (!(held.brightnessHz > 0.0)) held.brightnessHz = std::numeric_limits<double>::quiet_NaN();
  if (!(held.peakHz > 0.0)) held.peakHz = std::numeric_limits<double>::quiet_NaN();
  return held;
}

namespace {

InstrumentEvent EventAt(InstrumentEvent::Kind kind, uint32_t frame, uint8_t key, uint8_t value) {
  InstrumentEvent e;
  e.kind = kind;
  e.frame = frame;
  e.key = key;
  e.value = value;
  return e;
}

}  // namespace

InstrumentEvent MidiNoteOn(uint32_t frame, uint8_t key, uint8_t velocity) {
  InstrumentEvent e = EventAt(InstrumentEvent::Kind::kNoteOn, frame, key, velocity);
  e.hz = MidiNoteFrequency(key);
  e.level = kFullVelocityLevel * (velocity / kMaxVelocity);  // 127: the level exactly
  e.pStr = std::numeric_limits<float>::quiet_NaN();
  return e;
}

InstrumentEvent NoteOff(uint32_t frame, uint8_t key) {
  return EventAt(InstrumentEvent::Kind::kNoteOff, frame, key, 0);
}

InstrumentEvent Controller(uint32_t frame, uint8_t number, uint8_t value) {
  return EventAt(InstrumentEvent::Kind::kController, frame, number, value);
}

InstrumentEvent PitchBend(uint32_t frame, int16_t bend) {
  InstrumentEvent e = EventAt(InstrumentEvent::Kind::kPitchBend, frame, 0, 0);
  e.bend = bend;
  return e;
}

bool ReadMidi(const uint8_t* bytes, size_t size, uint32_t frame, InstrumentEvent* event) {
  if (bytes == nullptr || size < 3) return false;  // every message acted on has two data bytes
  const uint8_t status = bytes[0] & kStatusMask;
  const uint8_t d1 = bytes[1], d2 = bytes[2];
  if ((bytes[0] & kDataMask) == 0 || (d1 & kDataMask) != 0 || (d2 & kDataMask) != 0) {
    return false;
  }
  switch (status) {
    case kNoteOnStatus:
      if (d2 > 0) {
        *event = MidiNoteOn(frame, d1, d2);
        return true;
      }
      [[fallthrough]];
    case kNoteOffStatus:
      *event = NoteOff(frame, d1);
      return true;
    case kPitchBendStatus:
      *event = PitchBend(frame, static_cast<int16_t>(((d2 << 7) | d1) - kBendCentre));
      return true;
    case kControlChangeStatus:
      *event = Controller(frame, d1, d2);
      return true;
    default:
      return false;
  }
}

struct Instrument::Impl {
  struct Voice {
    enum class State { kIdle, kHeld, kSustained, kReleased };
    std::unique_ptr<ModelInstance> model;
    bool input = false;  // the string the audio input excites, at the input pitch
    State state = State::kIdle;
    int key = kNoKey;
    double hz = 0.0;
    float rawPStr = 0.0f;  // NaN: tuned
    uint64_t started = 0, released = 0;
    // Pitch: this block's value, where a ramp starts, and the last tuning.
    float pStr = 0.0f, pStrFrom = 0.0f;
    bool pStrRamp = false;
    double tunedHz = 0.0;
    float tunedPStr = 0.0f;
    bool stale = false;        // tuned for other controls or another bend
    double releaseFeed = 1.0;  // the damper's ceiling on "feed"
    // "feed": this block's value, where a ramp starts.
    float feedFrom = 0.0f, feedTo = 0.0f;
    bool feedRamp = false;
    uint64_t lastLoud = 0;  // the frame after the last one at or above kQuietLevel
    bool runaway = false;   // silenced until the grid clears it
    bool clean = false;     // opened and not processed since: nothing to clear
    PluckNoise noise{0, 0.0};
    size_t burstPosition = 0;
    double pluckState = 0.0;  // the burst's lowpass
    double pushLevel = 0.0;
    // Streams: "in", "p.str", "feed", and the two pickups; the constant last filled.
    std::vector<float> in, pitch, feed, out1, out2;
    float filledPitch = std::numeric_limits<float>::quiet_NaN();
    float filledFeed = std::numeric_limits<float>::quiet_NaN();
    bool sounding() const { return state != State::kIdle; }
  };

  double rate = 0.0;
  // The last brightness in Hz and its "f.lpf" at this rate.
  double brightnessHz = std::numeric_limits<double>::quiet_NaN();
  float brightnessValue = 0.0f;
  std::vector<Voice> voices;  // the note voices, then the input string
  std::vector<float> shared[kModelPinCount];
  float filledShared[kModelPinCount] = {};
  bool sharedValid[kModelPinCount] = {};
  std::vector<double> mixLeft, mixRight;
  size_t burstLength = 0;
  double pluckCoefficient = 1.0;
  std::vector<double> pushShape;  // a Hann window over the burst

  InstrumentControls pending, previous, target;
  StringSettings settings;  // what the tuning reads
  bool started = false;
  int16_t bend = 0;
  bool pedal = false;
  uint64_t counter = 0;  // orders note starts and releases
  uint32_t notesStruck = 0;
  int tuningsLeft = 0;

  // The block.
  const float* in = nullptr;
  float* left = nullptr;
  float* right = nullptr;
  uint32_t frames = 0;
  uint32_t position = 0;
  uint64_t absolute = 0;  // frames since Reset, at `position`

  void (*log)(void*, const char*) = nullptr;
  void* logContext = nullptr;
  bool logged = false;

  Voice& inputVoice() { return voices.back(); }

  double BendFactor() const {
    return portable::Exp2(kBendSemitones * static_cast<double>(bend) / kBendCentre / 12.0);
  }

  void Clear(Voice& v) {
    // Opening again zeroes the lines (196 KiB): skipped for a voice that is still clean.
    if (!v.clean) v.model->Open();
    v.clean = true;
    v.state = Voice::State::kIdle;
    v.key = kNoKey;
    v.runaway = false;
    v.releaseFeed = 1.0;
    v.burstPosition = burstLength;
    v.pStrRamp = false;
  }

  // The voice's "feed" under the target controls: the note's decay or the stream value, held
  // where the loop stays bounded.
  // With `delays`, the decay allows for the interpolated delays at the voice's pitch (found
  // with the feed computed without them, which the tuning needs first).
  float FeedFor(const Voice& v, bool delays) const {
    const float* m = target.model;
    const auto at = [&](int pin) { return m[pin - kPinFirstControl]; };
    float feed = at(kPinFeed);
    if (!std::isnan(target.decaySeconds)) {
      const double hz = std::isnan(v.rawPStr) ? v.hz : NominalFrequency(v.rawPStr);
      const double delayLoss =
          delays ? DelayLoss(v.pStr, hz, rate, at(kPinPPos), at(kPinFLpf), at(kPinFPos)) : 1.0;
      feed = DecayFeed(target.decaySeconds, hz, rate, at(kPinFLpf), at(kPinFPos), at(kPinPeakF),
                       at(kPinPeakQ), at(kPinPeakAmt), delayLoss);
    }
    return LoopSafeFeed(feed, at(kPinFPos), at(kPinPeakF), at(kPinPeakQ), at(kPinPeakAmt));
  }

  void Retune(Voice& v) {
    const double hz = v.hz * BendFactor();
    if (!std::isnan(v.rawPStr)) {
      const double semitones = kBendSemitones * static_cast<double>(bend) / kBendCentre;
      v.pStr = static_cast<float>(static_cast<double>(v.rawPStr) + semitones / 120.0);
      v.stale = false;
      return;
    }
    if (tuningsLeft > 0) {
      --tuningsLeft;
      StringSettings voiceSettings = settings;
      voiceSettings.feed = v.feedTo;
      v.pStr = TunePitch(hz, static_cast<float>(rate), voiceSettings).pStr;
      v.tunedHz = hz;
      v.tunedPStr = v.pStr;
      v.stale = false;
      return;
    }
    // Out of tunings for this block: the nominal scale from the voice's last tuning, within
    // cents of tune, retuned in a later block.
    v.pStr = v.tunedHz > 0.0
                 ? static_cast<float>(static_cast<double>(v.tunedPStr) + NominalStreamValue(hz) -
                                      NominalStreamValue(v.tunedHz))
                 : static_cast<float>(NominalStreamValue(hz));
    v.stale = true;
  }

  void Release(Voice& v, double seconds) {
    if (!v.sounding() || v.input) return;
    v.state = Voice::State::kReleased;
    v.released = ++counter;
    // Each period of the note a wave passes "feed" four times round the whole string, twice
    // round segment B alone when the junction cuts it: this ceiling on "feed" takes it 60 dB
    // down in `seconds`.
    const double passes = (target.model[kPinFPos - 1] > -0.5f ? 4.0 : 2.0) * std::max(v.hz, 1.0);
    const double feed = portable::Exp2(-3.0 * kLog2Of10 / (passes * seconds));
    v.releaseFeed = std::min(v.releaseFeed, feed);
  }

  Voice* VoiceFor(uint8_t key) {
    // A key struck again restrikes its own voice.
    Voice* chosen = nullptr;
    for (Voice& v : voices) {
      if (!v.input && v.sounding() && v.key == key &&
          (chosen == nullptr || v.started > chosen->started))
        chosen = &v;
    }
    if (chosen != nullptr) return chosen;
    for (Voice& v : voices) {
      if (!v.input && !v.sounding()) return &v;
    }
    for (Voice& v : voices) {
      if (!v.input && v.state == Voice::State::kReleased &&
          (chosen == nullptr || v.released < chosen->released))
        chosen = &v;
    }
    if (chosen != nullptr) return chosen;
    for (Voice& v : voices) {
      if (!v.input && (chosen == nullptr || v.started < chosen->started)) chosen = &v;
    }
    return chosen;
  }

  void NoteOn(const InstrumentEvent& e) {
    if (!(e.hz > 0.0) || !std::isfinite(e.hz)) {
      if (std::isnan(e.pStr)) return;  // nothing to play
    }
    Voice& v = *VoiceFor(e.key);
    const bool restrike = v.sounding() && v.key == e.key;
    if (!restrike || v.runaway) Clear(v);
    v.key = e.key;
    v.rawPStr = std::isfinite(e.pStr) ? e.pStr : std::numeric_limits<float>::quiet_NaN();
    v.hz = std::isnan(v.rawPStr) ? e.hz : NominalFrequency(v.rawPStr);
    v.state = Voice::State::kHeld;
    v.started = ++counter;
    v.releaseFeed = 1.0;
    v.lastLoud = absolute;
    v.pStrRamp = false;
    v.feedTo = FeedFor(v, false);
    v.feedRamp = false;
    Retune(v);
    v.feedTo = FeedFor(v, true);
    // Short strings gather a long burst over many periods: scale it so that high notes are no
    // louder than low ones.
    const double period = rate / std::max(v.hz, 1.0);
    const double scale = std::sqrt(std::min(1.0, period / static_cast<double>(burstLength)));
    const double level = std::isfinite(e.level) ? std::clamp(e.level, 0.0, 1.0) : 0.0;
    v.noise = PluckNoise(kFirstSeed + notesStruck++, level * scale);
    v.burstPosition = 0;
    v.pluckState = 0.0;
    v.pushLevel = kPluckPushShare * level * scale;
  }

  void Control(uint8_t number, uint8_t value) {
    if (number == kSustainPedal) {
      pedal = value >= kPedalDownFrom;
      if (!pedal) {
        for (Voice& v : voices) {
          if (v.state == Voice::State::kSustained) Release(v, target.releaseSeconds);
        }
      }
    } else if (number == kAllSoundOff) {
      for (Voice& v : voices) Clear(v);
    } else if (number == kResetControllers) {
      Control(kSustainPedal, 0);
      SetBend(0);
    } else if (number >= kAllNotesOff) {
      for (Voice& v : voices) Release(v, kAllNotesOffSeconds);
    }
  }

  void SetBend(int16_t value) {
    if (value == bend) return;
    bend = value;
    for (Voice& v : voices) {
      if (v.sounding() && !v.input) {
        v.pStrRamp = false;
        Retune(v);
      }
    }
  }

  void Apply(const InstrumentEvent& e) {
    switch (e.kind) {
      case InstrumentEvent::Kind::kNoteOn:
        NoteOn(e);
        break;
      case InstrumentEvent::Kind::kNoteOff:
        for (Voice& v : voices) {
          if (!v.input && v.state == Voice::State::kHeld && v.key == e.key) {
            if (pedal) {
              v.state = Voice::State::kSustained;
            } else {
              Release(v, target.releaseSeconds);
            }
          }
        }
        break;
      case InstrumentEvent::Kind::kController:
        Control(e.key, e.value);
        break;
      case InstrumentEvent::Kind::kPitchBend:
        SetBend(std::clamp<int16_t>(e.bend, -kBendCentre, kBendCentre - 1));
        break;
    }
  }

  // Fills a stream of kChunkFrames for frames [from, from + n) of the block: the ramp, or the
  // constant (written once and kept while it holds).
  void FillStream(float* stream, float from, float to, uint32_t at, uint32_t n, float* filled,
                  bool* valid) {
    if (SameBits(from, to)) {
      if (!*valid || !SameBits(*filled, to)) {
        std::fill_n(stream, kChunkFrames, to);
        *filled = to;
        *valid = true;
      }
      return;
    }
    for (uint32_t j = 0; j < n; ++j) stream[j] = RampValue(from, to, at + j, frames);
    *valid = false;
  }

  void RunVoice(Voice& v, uint32_t at, uint32_t n, double gain) {
    // "in": the pluck's burst (or the host's input for the input string).
    float* in = v.in.data();
    if (v.input) {
      for (uint32_t j = 0; j < n; ++j)
        in[j] = this->in != nullptr ? SafeInput(this->in[at + j]) : 0.0f;
    } else {
      std::fill_n(in, n, 0.0f);
      // The burst through a lowpass at a corner in Hz: the same spectrum at every rate (white
      // noise would put half its power above 24 kHz at 96 kHz).
      // A smooth push under the noise gives every note the same low partials (noise alone
      // varies by 20 dB from seed to seed at a fundamental).
      for (uint32_t j = 0; j < n && v.burstPosition < burstLength; ++j, ++v.burstPosition) {
        const double x = kPluckNoiseShare * static_cast<double>(v.noise.Next()) +
                         v.pushLevel * pushShape[v.burstPosition];
        v.pluckState += pluckCoefficient * (x - v.pluckState);
        in[j] = static_cast<float>(v.pluckState);
      }
    }
    // "p.str": the voice's pitch, ramping when it was retuned between blocks.
    if (v.pStrRamp) {
      for (uint32_t j = 0; j < n; ++j) v.pitch[j] = RampValue(v.pStrFrom, v.pStr, at + j, frames);
      v.filledPitch = std::numeric_limits<float>::quiet_NaN();
    } else if (!SameBits(v.filledPitch, v.pStr)) {
      std::fill_n(v.pitch.data(), kChunkFrames, v.pStr);
      v.filledPitch = v.pStr;
    }
    // "feed": the shared safe value under the voice's damper.
    const float ceiling = static_cast<float>(v.releaseFeed);
    if (!v.feedRamp) {
      const float value = std::min(v.feedTo, ceiling);
      if (!SameBits(v.filledFeed, value)) {
        std::fill_n(v.feed.data(), kChunkFrames, value);
        v.filledFeed = value;
      }
    } else {
      for (uint32_t j = 0; j < n; ++j) {
        v.feed[j] = std::min(RampValue(v.feedFrom, v.feedTo, at + j, frames), ceiling);
      }
      v.filledFeed = std::numeric_limits<float>::quiet_NaN();
    }

    float* pins[kModelPinCount];
    for (int p = 0; p < kModelPinCount; ++p) pins[p] = shared[p].data();
    pins[kPinIn] = in;
    pins[kPinPStr] = v.pitch.data();
    pins[kPinFeed] = v.feed.data();
    pins[kPinOut1] = v.out1.data();
    pins[kPinOut2] = v.out2.data();
    v.model->Process(pins, static_cast<int32_t>(n));
    v.clean = false;

    // Mixed up to the first sample that is not finite or ran away; the voice is then silent
    // until the grid clears it.
    for (uint32_t j = 0; j < n; ++j) {
      const float a = v.out1[j], b = v.out2[j];
      if (!(std::fabs(a) < kRunawayLevel) || !(std::fabs(b) < kRunawayLevel)) {
        v.runaway = true;
        if (log != nullptr && !logged) {
          logged = true;
          log(logContext,
              "vorbel: a string ran away (its output passed +60 dBFS or stopped being a number) "
              "and was silenced; the next note plays as usual\n");
        }
        break;
      }
      mixLeft[j] += gain * static_cast<double>(a);
      mixRight[j] += gain * static_cast<double>(b);
      if (std::fabs(a) >= kQuietLevel || std::fabs(b) >= kQuietLevel) lastLoud = absolute + j + 1;
    }
  }
  uint64_t lastLoud = 0;  // scratch for RunVoice

  // Renders frames [position, until) of the block, in spans that end on the absolute grid.
  void RenderUntil(uint32_t until) {
    const HostFpGuard fpGuard;
    while (position < until) {
      const uint64_t toGrid = kChunkFrames - absolute % kChunkFrames;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(until - position, toGrid));
      const uint32_t at = position;

      for (int p : kSharedPins) {
        const int c = p - kPinFirstControl;
        FillStream(shared[p].data(), previous.model[c], target.model[c], at, n, &filledShared[p],
                   &sharedValid[p]);
      }
      std::fill_n(mixLeft.begin(), n, 0.0);
      std::fill_n(mixRight.begin(), n, 0.0);

      Voice& input = inputVoice();
      if (!input.sounding() && this->in != nullptr) {
        for (uint32_t j = 0; j < n; ++j) {
          if (SafeInput(this->in[at + j]) != 0.0f) {
            input.state = Voice::State::kHeld;
            input.lastLoud = absolute;
            break;
          }
        }
      }
      for (Voice& v : voices) {
        if (!v.sounding() || v.runaway) continue;
        lastLoud = v.lastLoud;
        RunVoice(v, at, n, v.input ? 1.0 : kVoiceGain);
        v.lastLoud = lastLoud;
        if (v.input && this->in != nullptr) {
          for (uint32_t j = 0; j < n; ++j) {
            if (SafeInput(this->in[at + j]) != 0.0f) v.lastLoud = absolute + j + 1;
          }
        }
      }
      for (uint32_t j = 0; j < n; ++j) {
        left[at + j] = SoftLimit(static_cast<float>(mixLeft[j]));
        right[at + j] = SoftLimit(static_cast<float>(mixRight[j]));
      }
      position += n;
      absolute += n;

      if (absolute % kChunkFrames == 0) {
        // On the grid: strings that ran away are cleared, silent ones stop.
        for (Voice& v : voices) {
          if (v.runaway) {
            Clear(v);
          } else if (v.sounding() && v.burstPosition >= burstLength &&
                     absolute - v.lastLoud >= kQuietFrames) {
            v.state = Voice::State::kIdle;
            v.key = kNoKey;
          }
        }
      }
    }
  }

  void Adopt(const InstrumentControls& controls) {
    settings = StringSettings{};
    for (int c = 1; c < kModelControlCount; ++c) {
      SetStringSetting(&settings, kModelPinNames[kPinFirstControl + c], controls.model[c]);
    }
  }
};

std::unique_ptr<Instrument> Instrument::Create(MakeModuleFunction makeModule, double sampleRate,
                                               int voiceCount) {
  if (voiceCount < 1 || voiceCount > kMaxVoiceCount) return nullptr;
  auto impl = std::unique_ptr<Impl>(new (std::nothrow) Impl());
  if (impl == nullptr) return nullptr;
  impl->rate = sampleRate;
  impl->burstLength = PluckLength(sampleRate);
  impl->pluckCoefficient = BrightnessValue(kPluckCornerHz, sampleRate);
  impl->pushShape.resize(impl->burstLength);
  for (size_t i = 0; i < impl->burstLength; ++i) {
    const double phase = 2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                         static_cast<double>(impl->burstLength);
    impl->pushShape[i] = 0.5 - 0.5 * portable::Cos(phase);
  }
  impl->voices.resize(static_cast<size_t>(voiceCount) + 1);
  for (Impl::Voice& v : impl->voices) {
    v.model = ModelInstance::Create(makeModule, sampleRate);
    if (v.model == nullptr) return nullptr;
    for (std::vector<float>* s : {&v.in, &v.pitch, &v.feed, &v.out1, &v.out2}) {
      s->assign(kChunkFrames, 0.0f);
    }
  }
  impl->voices.back().input = true;
  for (int p : kSharedPins) impl->shared[p].assign(kChunkFrames, 0.0f);
  impl->mixLeft.assign(kChunkFrames, 0.0);
  impl->mixRight.assign(kChunkFrames, 0.0);
  std::unique_ptr<Instrument> instrument(new (std::nothrow) Instrument(std::move(impl)));
  if (instrument != nullptr) instrument->Reset();
  return instrument;
}

Instrument::Instrument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Instrument::~Instrument() = default;

void Instrument::Reset() {
  Impl& s = *impl_;
  for (Impl::Voice& v : s.voices) {
    s.Clear(v);
    v.filledPitch = v.filledFeed = std::numeric_limits<float>::quiet_NaN();
  }
  for (bool& valid : s.sharedValid) valid = false;
  s.started = false;
  s.bend = 0;
  s.pedal = false;
  s.counter = 0;
  s.notesStruck = 0;
  s.absolute = 0;
}

void Instrument::SetControls(const InstrumentControls& controls) { impl_->pending = controls; }

void Instrument::SetLog(void (*log)(void*, const char*), void* context) {
  impl_->log = log;
  impl_->logContext = context;
}

void Instrument::Begin(const float* in, float* left, float* right, uint32_t frames) {
  Impl& s = *impl_;
  s.in = in;
  s.left = left;
  s.right = right;
  s.frames = frames;
  s.position = 0;
  s.tuningsLeft = kMaxTuningsPerBlock;

  InstrumentControls held = s.pending.Held(s.started ? s.target : InstrumentControls{});
  // The musical controls become the stream values that give them at this rate.
  if (!std::isnan(held.brightnessHz)) {
    // A search of 60 steps: run only when the brightness moved (the rate never does).
    if (!(held.brightnessHz == s.brightnessHz)) {
      s.brightnessHz = held.brightnessHz;
      s.brightnessValue = BrightnessValue(held.brightnessHz, s.rate);
    }
    held.model[kPinFLpf - kPinFirstControl] = s.brightnessValue;
  }
  if (!std::isnan(held.peakHz)) {
    held.model[kPinPeakF - kPinFirstControl] = PeakFrequencyValue(held.peakHz, s.rate);
  }
  bool moved = !s.started;
  for (int c = 0; c < kModelControlCount && !moved; ++c) {
    moved = !SameBits(held.model[c], s.target.model[c]);
  }
  const auto differ = [](double a, double b) {
    return a != b && !(std::isnan(a) && std::isnan(b));
  };
  moved = moved || differ(held.inputPitchHz, s.target.inputPitchHz) ||
          differ(held.decaySeconds, s.target.decaySeconds);
  s.previous = s.started ? s.target : held;
  s.target = held;
  s.started = true;
  if (moved) {
    s.Adopt(held);
    for (Impl::Voice& v : s.voices) v.stale = true;
    Impl::Voice& input = s.inputVoice();
    const double hz = held.inputPitchHz;
    input.rawPStr =
        hz > 0.0 && std::isfinite(hz) ? std::numeric_limits<float>::quiet_NaN() : held.model[0];
    input.hz = std::isnan(input.rawPStr) ? hz : NominalFrequency(input.rawPStr);
  }
  // Each voice's "feed" follows the controls, gliding across the block where they moved.
  for (Impl::Voice& v : s.voices) {
    v.feedFrom = v.feedTo;
    v.feedRamp = false;
    // An idle voice's "feed" is found when it next plays (NoteOn); the input string wakes
    // without one, so it keeps its own.
    if (moved && (v.input || v.sounding())) v.feedTo = s.FeedFor(v, false);  // for the tuning
  }
  // Stale voices are retuned for this block, gliding to their new pitch across it.
  for (Impl::Voice& v : s.voices) {
    v.pStrRamp = false;
    if (!v.stale) continue;
    const float before = v.pStr;
    if (v.input) {
      const int16_t bend = s.bend;
      s.bend = 0;  // the input string does not bend
      s.Retune(v);
      s.bend = bend;
    } else if (v.sounding()) {
      s.Retune(v);
    } else {
      continue;  // retuned when it next plays
    }
    v.pStrFrom = before;
    v.pStrRamp = v.sounding() && !SameBits(before, v.pStr);
  }
  if (!moved) return;
  for (Impl::Voice& v : s.voices) {
    if (!v.input && !v.sounding()) continue;
    v.feedTo = s.FeedFor(v, true);
    v.feedRamp = v.sounding() && !SameBits(v.feedFrom, v.feedTo);
  }
}

void Instrument::Event(const InstrumentEvent& event) {
  Impl& s = *impl_;
  const uint32_t last = s.frames > 0 ? s.frames - 1 : 0;
  const uint32_t frame = std::clamp(event.frame, s.position, std::max(s.position, last));
  s.RenderUntil(frame);
  const HostFpGuard fpGuard;
  s.Apply(event);
}

void Instrument::End() {
  Impl& s = *impl_;
  s.RenderUntil(s.frames);
  for (Impl::Voice& v : s.voices) v.pStrRamp = v.feedRamp = false;
  s.previous = s.target;
}

void Instrument::Process(const InstrumentEvent* events, size_t count, const float* in, float* left,
                         float* right, uint32_t frames) {
  Begin(in, left, right, frames);
  for (size_t i = 0; i < count; ++i) Event(events[i]);
  End();
}

int Instrument::voiceCount() const { return static_cast<int>(impl_->voices.size()) - 1; }

int Instrument::soundingVoices() const {
  int n = 0;
  for (const Impl::Voice& v : impl_->voices) n += !v.input && v.sounding() ? 1 : 0;
  return n;
}

bool Instrument::pedalDown() const { return impl_->pedal; }

}  // namespace vorbel
