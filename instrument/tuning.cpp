#include "instrument/tuning.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "instrument/pitch.h"
#include "instrument/portable_math.h"
#include "module/fp_env.h"
#include "module/string_dsp.h"

namespace vorbel {

namespace {

constexpr double kPiDouble = 3.14159265358979323846264338327950288;
constexpr double kLn10 = 2.30258509299404568401799145468436421;
constexpr double kCentsPerOctave = 1200.0;
constexpr double kDecibels60 = 60.0;
// f.pos at or below this reflects more than it passes: the segments ring as strings of their own.
constexpr float kClosedJunction = -0.5f;
// Newton on the pole: stop when a step is this small against the mode's angle. It converges in a
// handful of steps; one that has not settled by kPoleIterations is not converging.
constexpr double kPoleTolerance = 1e-14;
constexpr int kPoleIterations = 40;
// A Newton step moves the pole by at most this share of its angle (a fraction of the mode
// spacing), so that it cannot jump to a neighbouring mode.
constexpr double kMaxStepShare = 0.2;
// The length search: stop when the resonance is this close to the request (relative); give the
// fixed-point steps up when they stop shrinking the error (heavy damping near the top).
constexpr double kLengthTolerance = 1e-13;
constexpr int kLengthIterations = 40;
constexpr int kStalledSteps = 3;
constexpr int kRootSearchSteps = 80;       // the bracketed search that takes over
constexpr double kMinSegmentLength = 1.0;  // a shorter segment reads from the wrong end of its line
// Newton starts below Nyquist: a start on the real axis could not leave it.
constexpr double kMaxStartAngle = 0.95 * kPiDouble;
// The search for the highest resonance of a branch: a scan over lengths spaced evenly in
// log, then a golden-section search between the neighbours of the best one.
constexpr int kScanSteps = 48;
constexpr int kRefineSteps = 30;
constexpr double kSlopeStep = 1.001;  // the length ratio that tells whether the top is at the end
constexpr double kGoldenShare = 0.381966011250105151795413165634361883;  // (3 - sqrt 5) / 2
// Where the notes stop ringing: found to this share of the length (a frequency for a warning).
constexpr double kRingingTolerance = 1e-9;

struct Complex {
  double re;
  double im;
};
Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
Complex operator*(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
Complex operator*(double a, Complex b) { return {a * b.re, a * b.im}; }
Complex operator/(Complex a, Complex b) {
  const double norm = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / norm, (a.im * b.re - a.re * b.im) / norm};
}
double Magnitude(Complex a) { return std::sqrt(a.re * a.re + a.im * a.im); }

// e^(-n s) for s = sigma + i omega.
Complex ExpNeg(double n, Complex s) {
  double sine = 0.0;
  double cosine = 0.0;
  portable::SinCos(n * s.im, &sine, &cosine);
  const double magnitude = portable::Exp(-n * s.re);
  return {magnitude * cosine, -magnitude * sine};
}

// The loop's coefficients as the module derives them from the pins.
struct Loop {
  double feedSquared;  // two taps' "feed" per pass through a segment
  double damp;         // k: the lowpass is (1 - k) / (1 - k z^-1)
  double rho;          // the junction's reflection
  double peakAmt;
  double a1;  // the resonator: 1 / (1 - a1 z^-1 - a2 z^-2)
  double a2;
};

Loop LoopOf(const StringSettings& settings) {
  Loop loop;
  const double feed = settings.feed;
  loop.feedSquared = feed * feed;
  loop.damp = DampCoefficient(settings.fLpf);
  loop.rho = JunctionCoefficient(settings.fPos);
  loop.peakAmt = settings.peakAmt;
  // The module adopts a resonator setting only once it differs from 0 (its opening value).
  const float cosine = Changed(settings.peakF, 0.0f)
                           ? static_cast<float>(portable::Cos(static_cast<double>(vorbel::kPi) *
                                                              static_cast<double>(settings.peakF)))
                           : 0.0f;
  const double radius = Changed(settings.peakQ, 0.0f) ? settings.peakQ : 0.0;
  loop.a1 = static_cast<float>(2.0 * static_cast<double>(cosine) * radius);
  loop.a2 = static_cast<float>(-(radius * radius));
  return loop;
}

// Segment lengths in samples (float values of the module, or a continuous guess).
struct Split {
  double a;
  double b;
};

// A fractional delay read by linear interpolation, e^(-I s) ((1 - f) + f e^(-s)), and its
// derivative in s; oneBack is e^(-s).
void Delay(double length, Complex s, Complex oneBack, Complex* value, Complex* derivative) {
  const double whole = std::floor(length);
  const double fraction = length - whole;
  const Complex shift = ExpNeg(whole, s);
  const Complex interpolation = Complex{1.0 - fraction, 0.0} + fraction * oneBack;
  *value = shift * interpolation;
  *derivative = (-whole) * *value - fraction * (shift * oneBack);
}

// The loop's characteristic function at z = e^s and its derivative in s. With SA and SB the
// round trips of segments A and B from the junction back to it (both ends invert),
// C = 1 - rho (SA + SB) - (1 + 2 rho) SA SB; the poles of the string are its zeros.
Complex Characteristic(const Loop& loop, Split split, Complex s, Complex* derivative) {
  const Complex oneBack = ExpNeg(1.0, s);
  Complex delayA, delayADerivative, delayB, delayBDerivative;
  Delay(split.a, s, oneBack, &delayA, &delayADerivative);
  Delay(split.b, s, oneBack, &delayB, &delayBDerivative);
  const Complex twoBack = oneBack * oneBack;
  // Damping lowpass.
  const Complex lowDenominator = Complex{1.0, 0.0} - loop.damp * oneBack;
  const Complex low = Complex{1.0 - loop.damp, 0.0} / lowDenominator;
  const Complex lowDerivative =
      Complex{-(1.0 - loop.damp) * loop.damp, 0.0} * oneBack / (lowDenominator * lowDenominator);
  // Peak resonator, mixed.
  const Complex peakDenominator = Complex{1.0, 0.0} - loop.a1 * oneBack - loop.a2 * twoBack;
  const Complex peakDenominatorDerivative = loop.a1 * oneBack + (2.0 * loop.a2) * twoBack;
  const Complex peak =
      Complex{1.0 - loop.peakAmt, 0.0} + Complex{loop.peakAmt, 0.0} / peakDenominator;
  const Complex peakDerivative =
      Complex{-loop.peakAmt, 0.0} * peakDenominatorDerivative / (peakDenominator * peakDenominator);

  const double minusFeed = -loop.feedSquared;
  const Complex roundA = minusFeed * (delayA * delayA);
  const Complex roundADerivative = (2.0 * minusFeed) * (delayA * delayADerivative);
  const Complex lowSquared = low * low;
  const Complex delayBSquared = delayB * delayB;
  const Complex roundB = minusFeed * (lowSquared * peak * delayBSquared);
  const Complex roundBDerivative =
      minusFeed * ((2.0 * (low * lowDerivative)) * peak * delayBSquared +
                   lowSquared * peakDerivative * delayBSquared +
                   lowSquared * peak * (2.0 * (delayB * delayBDerivative)));
  const double cross = 1.0 + 2.0 * loop.rho;
  *derivative = (-loop.rho) * (roundADerivative + roundBDerivative) -
                cross * (roundADerivative * roundB + roundA * roundBDerivative);
  return Complex{1.0, 0.0} - loop.rho * (roundA + roundB) - cross * (roundA * roundB);
}

// Newton's method from *s to the nearby zero of the characteristic function. False when it
// does not settle on a decaying-or-growing mode above 0 Hz and below Nyquist.
bool FindPole(const Loop& loop, Split split, Complex* s) {
  const double maxStep = kMaxStepShare * s->im;
  Complex at = *s;
  for (int i = 0; i < kPoleIterations; ++i) {
    Complex derivative;
    const Complex value = Characteristic(loop, split, at, &derivative);
    if (!(Magnitude(derivative) > 0.0)) return false;
    Complex step = value / derivative;
    const double size = Magnitude(step);
    if (!std::isfinite(size)) return false;
    if (size > maxStep) step = (maxStep / size) * step;
    at = at - step;
    if (!(at.im > 0.0 && at.im < kPiDouble) || !std::isfinite(at.re)) return false;
    if (size <= kPoleTolerance * at.im) {
      *s = at;
      return true;
    }
  }
  return false;
}

// Which resonance is tuned (see the header), and the segment whose length follows the request.
enum class Regime { kWhole, kSegmentA, kSegmentB };

// The module's own lengths for a p.str value: its length formula, with its correctly rounded
// power of two, so the tuning models exactly the lengths the string takes.
StringLengths LengthsFor(float sampleRate, float pStr, const StringSettings& settings) {
  return LengthsOf(sampleRate, pStr, settings.pPos, settings.fLpf);
}

// Segment B's own length from "p.pos" (before the full length bounds it).
double OwnLengthB(float sampleRate, const StringSettings& settings) {
  return LengthsFor(sampleRate, static_cast<float>(-1.0), settings).segmentB;  // longest string
}

Split SplitOf(StringLengths lengths) {
  const float b = lengths.segmentB;
  const float a = static_cast<float>(static_cast<double>(lengths.full) - static_cast<double>(b));
  return {a, b};
}

Resonance ResonanceOf(Complex s) {
  Resonance resonance;
  resonance.frequency = s.im / (2.0 * kPiDouble);  // per sample; the caller scales by the rate
  resonance.radius = portable::Exp(s.re);
  const double period = 2.0 * kPiDouble / s.im;
  resonance.periodsTo60dB = s.re < 0.0 ? kDecibels60 / 20.0 * kLn10 / (-s.re * period)
                                       : std::numeric_limits<double>::infinity();
  return resonance;
}

// The pole of the tuned resonance for given lengths, searched from the length that carries it.
bool PoleOf(const Loop& loop, Split split, Regime regime, Complex* s) {
  const double tuned = regime == Regime::kSegmentA   ? split.a
                       : regime == Regime::kSegmentB ? split.b
                                                     : split.a + split.b;
  *s = {0.0, std::min(kPiDouble / tuned, kMaxStartAngle)};
  return FindPole(loop, split, s);
}

bool JunctionClosed(const StringSettings& settings) {
  return JunctionCoefficient(settings.fPos) <= kClosedJunction;
}

// The regime of actual lengths: which resonance is the lowest.
bool LowestPole(const Loop& loop, const StringSettings& settings, Split split, double ownB,
                Regime* regime, Complex* s) {
  if (!JunctionClosed(settings)) {
    *regime = Regime::kWhole;
    return PoleOf(loop, split, Regime::kWhole, s);
  }
  if (split.b < ownB) {  // segment B follows p.str, segment A is one sample
    *regime = Regime::kSegmentB;
    return PoleOf(loop, split, Regime::kSegmentB, s);
  }
  Complex poleA, poleB;
  const bool foundA = PoleOf(loop, split, Regime::kSegmentA, &poleA);
  const bool foundB = PoleOf(loop, split, Regime::kSegmentB, &poleB);
  if (foundA && (!foundB || poleA.im < poleB.im)) {
    *regime = Regime::kSegmentA;
    *s = poleA;
    return true;
  }
  *regime = Regime::kSegmentB;
  *s = poleB;
  return foundB;
}

// The segment lengths, in a regime, for the length that carries the resonance.
Split SplitFor(Regime regime, double tuned, double ownB) {
  switch (regime) {
    case Regime::kSegmentA:
      return {tuned, ownB};
    case Regime::kSegmentB:
      return {kMinSegmentLength, tuned};
    case Regime::kWhole:
      break;
  }
  const double b = std::min(ownB, tuned - 1.0);
  return {tuned - b, b};
}

// Bounds of the tuned length in a regime.
void TunedBounds(Regime regime, double ownB, double* shortest, double* longest) {
  switch (regime) {
    case Regime::kSegmentA:
      *shortest = kMinSegmentLength;
      *longest = kMaxFullLength - ownB;
      return;
    case Regime::kSegmentB:
      *shortest = kMinSegmentLength;
      *longest = std::min(ownB, kMaxFullLength - kMinSegmentLength);
      return;
    case Regime::kWhole:
      *shortest = kMinFullLength;
      *longest = kMaxFullLength;
      return;
  }
}

double FullLength(Split split) { return split.a + split.b; }

// The tuned resonance as a function of the length that carries it, in one regime.
struct Branch {
  Loop loop;
  Regime regime;
  double ownB;
  double shortest;
  double longest;

  Branch(const Loop& loopIn, Regime regimeIn, double ownBIn)
      : loop(loopIn), regime(regimeIn), ownB(ownBIn) {
    TunedBounds(regime, ownB, &shortest, &longest);
  }
  bool At(double tuned, Complex* s) const {
    return PoleOf(loop, SplitFor(regime, tuned, ownB), regime, s);
  }
  // The tuned length of step i of kScanSteps, from shortest to longest, evenly in log.
  double ScanLength(int i) const {
    if (i <= 0) return shortest;
    if (i >= kScanSteps) return longest;
    return shortest * portable::Exp2(portable::Log2(longest / shortest) * i / kScanSteps);
  }
};

// Where a branch's resonance is highest: at its shortest length, unless damping so heavy that the
// shortest strings have no resonance (or a lower one) moves it up.
struct Top {
  bool found = false;
  double tuned = 0.0;
  Complex pole{0.0, 0.0};
};

Top HighestOf(const Branch& branch) {
  Top top;
  // Usually the resonance falls as the string grows from its shortest length: that is the top.
  Complex shortest;
  Complex longer;
  if (branch.At(branch.shortest, &shortest) && branch.At(branch.shortest * kSlopeStep, &longer) &&
      longer.im < shortest.im) {
    return {true, branch.shortest, shortest};
  }
  int best = -1;
  for (int i = 0; i <= kScanSteps; ++i) {
    Complex s;
    const double tuned = branch.ScanLength(i);
    if (branch.At(tuned, &s) && (!top.found || s.im > top.pole.im)) {
      top = {true, tuned, s};
      best = i;
    }
  }
  if (!top.found) return top;
  // Golden-section search for the highest angle between the scan's neighbours of the best.
  double low = branch.ScanLength(best - 1);
  double high = branch.ScanLength(best + 1);
  for (int i = 0; i < kRefineSteps; ++i) {
    const double left = low + kGoldenShare * (high - low);
    const double right = high - kGoldenShare * (high - low);
    Complex atLeft, atRight;
    const bool leftFound = branch.At(left, &atLeft);
    const bool rightFound = branch.At(right, &atRight);
    if (leftFound && (!rightFound || atLeft.im >= atRight.im)) {
      high = right;
      if (atLeft.im > top.pole.im) top = {true, left, atLeft};
    } else {
      low = left;
      if (rightFound && atRight.im > top.pole.im) top = {true, right, atRight};
    }
  }
  return top;
}

bool Rings(Complex s) { return ResonanceOf(s).periodsTo60dB > kFewPeriods; }

// The highest resonance of a branch that does not die within a few periods: the shortest length
// from the top on whose resonance rings. Not found when none does.
Top HighestRingingOf(const Branch& branch, const Top& top) {
  if (!top.found || Rings(top.pole)) return top;
  Top ringing;
  double dying = top.tuned;
  for (int i = 0; i <= kScanSteps; ++i) {
    const double tuned = branch.ScanLength(i);
    if (tuned <= top.tuned) continue;
    Complex s;
    if (branch.At(tuned, &s) && Rings(s)) {
      ringing = {true, tuned, s};
      break;
    }
    dying = tuned;
  }
  if (!ringing.found) return ringing;
  while (ringing.tuned - dying > kRingingTolerance * ringing.tuned) {
    const double middle = 0.5 * (dying + ringing.tuned);
    Complex s;
    if (branch.At(middle, &s) && Rings(s)) {
      ringing = {true, middle, s};
    } else {
      dying = middle;
    }
  }
  return ringing;
}

// p.str for a full length: the inverse of PitchLength, rounded to float once.
float StreamValueForLength(float sampleRate, double full) {
  const double v =
      (portable::Log2(static_cast<double>(sampleRate) / (2.0 * kConcertA * full)) + 5.0) / 10.0;
  return static_cast<float>(v);
}

Resonance Scaled(Resonance resonance, float sampleRate) {
  resonance.frequency *= static_cast<double>(sampleRate);
  return resonance;
}

bool UsableSettings(float sampleRate, const StringSettings& s) {
  return sampleRate > 0.0f && std::isfinite(sampleRate) && std::isfinite(s.pPos) &&
         std::isfinite(s.fLpf) && std::isfinite(s.fPos) && std::isfinite(s.feed) &&
         std::isfinite(s.peakF) && std::isfinite(s.peakQ) && std::isfinite(s.peakAmt);
}

Tuning::Segment SegmentOf(Regime regime) {
  switch (regime) {
    case Regime::kSegmentA:
      return Tuning::Segment::kSegmentA;
    case Regime::kSegmentB:
      return Tuning::Segment::kSegmentB;
    case Regime::kWhole:
      break;
  }
  return Tuning::Segment::kWholeString;
}

// Regula falsi (the Illinois variant) on the resonance's angle minus the target, between the
// top (above the target) and the longest string (below it): the tuned length, its pole in *s.
double FalsePosition(const Branch& branch, double target, const Top& top, Complex atLongest,
                     Complex* s) {
  double shortLength = top.tuned;
  double shortError = top.pole.im - target;  // > 0
  double longLength = branch.longest;
  double longError = atLongest.im - target;  // < 0
  // The best point so far: the longest string's, unless a closer one turns up.
  double bestLength = longLength;
  double bestError = std::fabs(longError);
  *s = atLongest;
  int lastSide = 0;
  for (int i = 0; i < kRootSearchSteps && bestError > kLengthTolerance * target; ++i) {
    double length = (shortLength * longError - longLength * shortError) / (longError - shortError);
    if (!(length > shortLength && length < longLength)) length = 0.5 * (shortLength + longLength);
    Complex at;
    const bool found = branch.At(length, &at);
    // No resonance: the heavily damped short side.
    const double error = found ? at.im - target : shortError;
    if (found && std::fabs(error) < bestError) {
      bestLength = length;
      bestError = std::fabs(error);
      *s = at;
    }
    if (error > 0.0) {
      shortLength = length;
      shortError = error;
      if (lastSide > 0) longError *= 0.5;
      lastSide = 1;
    } else {
      longLength = length;
      longError = error;
      if (lastSide < 0) shortError *= 0.5;
      lastSide = -1;
    }
  }
  return bestLength;
}

}  // namespace

bool SetStringSetting(StringSettings* settings, std::string_view pin, float value) {
  const struct {
    std::string_view name;
    float StringSettings::*field;
  } kFields[] = {
      {"p.pos", &StringSettings::pPos},       {"f.lpf", &StringSettings::fLpf},
      {"f.pos", &StringSettings::fPos},       {"feed", &StringSettings::feed},
      {"peak.f", &StringSettings::peakF},     {"peak.q", &StringSettings::peakQ},
      {"peak.amt", &StringSettings::peakAmt},
  };
  for (const auto& entry : kFields) {
    if (entry.name == pin) {
      settings->*entry.field = value;
      return true;
    }
  }
  return false;
}

Resonance ResonanceAt(float pStr, float sampleRate, const StringSettings& settings) {
  const HostFpGuard fpGuard;
  if (!UsableSettings(sampleRate, settings) || !std::isfinite(pStr)) return {};
  const StringLengths lengths = LengthsFor(sampleRate, pStr, settings);
  const Split split = SplitOf(lengths);
  if (split.b < kMinSegmentLength) return {};
  const Loop loop = LoopOf(settings);
  Regime regime;
  Complex s;
  if (!LowestPole(loop, settings, split, OwnLengthB(sampleRate, settings), &regime, &s)) return {};
  return Scaled(ResonanceOf(s), sampleRate);
}

Tuning TunePitch(double frequency, float sampleRate, const StringSettings& settings) {
  const HostFpGuard fpGuard;
  Tuning tuning;
  if (!UsableSettings(sampleRate, settings) || !(frequency > 0.0) || !std::isfinite(frequency)) {
    tuning.pStr = static_cast<float>(kStreamConcertA);
    return tuning;
  }
  tuning.pStr = static_cast<float>(NominalStreamValue(frequency));
  const double target = 2.0 * kPiDouble * frequency / static_cast<double>(sampleRate);
  const Loop loop = LoopOf(settings);
  const double ownB = OwnLengthB(sampleRate, settings);
  if (ownB < kMinSegmentLength) return tuning;  // segment B vanishes: nothing plays

  Regime regime = Regime::kWhole;
  if (JunctionClosed(settings)) {
    // Segment B alone at its own length (segment A one sample): the lowest note it can give.
    // Lower requests can only be met by segment A.
    Complex s;
    const Split longestB = SplitFor(Regime::kSegmentB, ownB, ownB);
    regime = PoleOf(loop, longestB, Regime::kSegmentB, &s) && target >= s.im ? Regime::kSegmentB
                                                                             : Regime::kSegmentA;
  }
  const Branch branch(loop, regime, ownB);

  // Fixed-point search on the tuned length T: the resonance lies at pi / (T + d), where d, the
  // delay the rest of the loop adds, changes only slowly with T.
  double tuned = std::clamp(kPiDouble / target, branch.shortest, branch.longest);
  Complex s{0.0, 0.0};
  Tuning::Range range = Tuning::Range::kSilent;
  double lastError = std::numeric_limits<double>::infinity();
  int stalled = 0;
  for (int i = 0; i < kLengthIterations && stalled < kStalledSteps; ++i) {
    if (!branch.At(tuned, &s)) break;
    const double error = std::fabs(s.im - target);
    if (error <= kLengthTolerance * target) {
      range = Tuning::Range::kPlayable;
      break;
    }
    stalled = error > 0.5 * lastError ? stalled + 1 : 0;
    lastError = error;
    const double next = kPiDouble / target - (kPiDouble / s.im - tuned);
    if (next > branch.longest && tuned == branch.longest) {
      range = Tuning::Range::kBelow;  // the longest string is still too high
      break;
    }
    if (next < branch.shortest && tuned == branch.shortest) break;  // to the top's search
    tuned = std::clamp(next, branch.shortest, branch.longest);
  }
  if (range == Tuning::Range::kSilent) {
    // Short strings heavily damped, or a request above the top: a bracketed search between the
    // top and the longest string, where the resonance falls as the length grows.
    const Top top = HighestOf(branch);
    if (!top.found) return tuning;
    Complex atLongest;
    if (target >= top.pole.im) {
      range = Tuning::Range::kAbove;
      tuned = top.tuned;
      s = top.pole;
    } else if (!branch.At(branch.longest, &atLongest) || atLongest.im > target) {
      range = Tuning::Range::kBelow;
      tuned = branch.longest;
      s = atLongest;
    } else {
      range = Tuning::Range::kPlayable;
      tuned = FalsePosition(branch, target, top, atLongest, &s);
    }
  }
  const double full = FullLength(SplitFor(regime, tuned, ownB));
  tuning.pStr = StreamValueForLength(sampleRate, full);
  tuning.range = range;
  tuning.segment = SegmentOf(regime);
  tuning.faint = regime == Regime::kSegmentA;

  // What the module will actually do at that float value.
  const Split split = SplitOf(LengthsFor(sampleRate, tuning.pStr, settings));
  // (The float rounding moves the pole by far less than Newton's reach; should it fail, the
  // solution's own pole stands in for it.)
  Complex actual = s;
  if (!FindPole(loop, split, &actual)) actual = s;
  tuning.resonance = Scaled(ResonanceOf(actual), sampleRate);
  tuning.cents = kCentsPerOctave * portable::Log2(tuning.resonance.frequency / frequency);
  return tuning;
}

PlayableRange PlayableRangeOf(float sampleRate, const StringSettings& settings) {
  const HostFpGuard fpGuard;
  PlayableRange result;
  if (!UsableSettings(sampleRate, settings)) return result;
  const double ownB = OwnLengthB(sampleRate, settings);
  if (ownB < kMinSegmentLength) {
    result.limit = PlayableRange::Limit::kSegmentB;
    return result;
  }
  const Loop loop = LoopOf(settings);
  const bool closed = JunctionClosed(settings);
  // The top: the whole string, or segment B alone with segment A at one sample.
  const Branch upper(loop, closed ? Regime::kSegmentB : Regime::kWhole, ownB);
  const Top top = HighestOf(upper);
  Complex direct;
  if (!top.found || !upper.At(upper.longest, &direct)) return result;
  Complex lowest = direct;
  if (closed) {
    const Branch lower(loop, Regime::kSegmentA, ownB);
    Complex a;
    if (lower.At(lower.longest, &a) && a.im < lowest.im) lowest = a;
  }
  const Top ringing = HighestRingingOf(upper, top);
  const double perRadian = static_cast<double>(sampleRate) / (2.0 * kPiDouble);
  result.limit = PlayableRange::Limit::kMinimumLength;
  result.highest = top.pole.im * perRadian;
  result.highestRinging = ringing.found ? ringing.pole.im * perRadian : 0.0;
  result.lowest = lowest.im * perRadian;
  result.lowestDirect = direct.im * perRadian;
  result.lowestNote = static_cast<int>(std::ceil(MidiNoteOfFrequency(result.lowest)));
  result.highestNote = static_cast<int>(std::floor(MidiNoteOfFrequency(result.highest)));
  return result;
}

}  // namespace vorbel
