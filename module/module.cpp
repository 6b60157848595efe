// No fused multiply-add: every formula rounds each product (-ffp-contract=off in the build;
// clang also honours the pragma, here before the inline functions of the headers; GCC has no
// such pragma and would warn).
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

#include "module/module.h"

#include <cfloat>

// Float maths must round every operation to its type: on the x87 unit intermediate results
// keep excess precision and roundings to float vanish (the flush of 3e-26 would return
// 3e-26). On 32-bit x86 -msse2 alone still leaves scalar maths on the x87 unit.
#if (defined(__i386__) || defined(__x86_64__)) && (!defined(__SSE2__) || !defined(__SSE2_MATH__))
#error "the sample loop needs SSE2 float maths (x86: -msse2 -mfpmath=sse)"
#endif
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "the sample loop needs float and double maths without excess precision"
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "module/fp_env.h"
#include "module/lanes.h"
#include "module/paired_math.h"

namespace vorbel {
namespace {

struct PinRow {
  const char* name;
  int32_t direction;
  const char* defaultText;
  float* Module::*member;
};

constexpr PinRow kPins[kPinCount] = {
    {"in", DR_IN, "0", &Module::m_in},
    {"p.str", DR_IN, "3", &Module::m_pStr},
    {"p.pos", DR_IN, "4", &Module::m_pPos},
    {"f.pos", DR_IN, "0", &Module::m_fPos},
    {"i.pos", DR_IN, "1.7", &Module::m_iPos},
    {"o.pos", DR_IN, "1.2", &Module::m_oPos},
    {"feed", DR_IN, "0", &Module::m_feed},
    {"f.lpf", DR_IN, "0", &Module::m_fLpf},
    {"peak.f", DR_IN, "5", &Module::m_peakF},
    {"peak.q", DR_IN, "5", &Module::m_peakQ},
    {"peak.amt", DR_IN, "0", &Module::m_peakAmt},
    {"o.pos2", DR_IN, "0", &Module::m_oPos2},
    {"out1", DR_OUT, nullptr, &Module::m_out1},
    {"out2", DR_OUT, nullptr, &Module::m_out2},
};

constexpr int32_t kPinOut1 = 12;
constexpr int32_t kPinOut2 = 13;

inline double D(float x) { return static_cast<double>(x); }
inline float F(double x) { return static_cast<float>(x); }

}  // namespace

Module::Module(HostCallback hostCallback, void* hostHandle)
    : SEModule_base(hostCallback, hostHandle) {
  // A host that processes before storing its streams finds null pointers,
  // which ProcessSamples refuses, rather than garbage.
  for (const PinRow& row : kPins) this->*row.member = nullptr;
  m_sampleRate = SampleRate();
  ResetState();
}

Module::~Module() = default;

void Module::OnPinStatusChange(SEPin*) {}

bool Module::DescribePin(int32_t index, SEPinProperties* props) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kPinCount) || props == nullptr) {
    return false;
  }
  const PinRow& row = kPins[index];
  props->name = row.name;
  props->valueAddress = &(this->*row.member);
  props->direction = row.direction;
  props->datatype = DT_STREAM;
  if (row.defaultText != nullptr) props->defaultText = row.defaultText;
  return true;
}

void Module::ZeroLines() { std::memset(m_line, 0, sizeof m_line); }

void Module::ResetState() {
  m_lenA = m_lenB = 0.0f;
  m_exciteToJunction = m_exciteToEndB = 0.0f;
  m_pickup2Delay = m_pickup1Delay = 0.0f;
  m_fracLenA = m_fracLenB = m_fracExciteToJunction = m_fracExciteToEndB = 0.0f;
  m_fracPickup2 = m_fracPickup1 = 0.0f;
  m_lastPStr = m_lastPPos = m_lastIPos = m_lastOPos = 0.0f;
  m_intLenA = m_intLenB = m_intExciteToJunction = m_intExciteToEndB = 0;
  m_intPickup2 = m_intPickup1 = 0;
  for (int32_t g = 0; g < kGroupCount; ++g) {
    m_writePos[g] = kLineLength - 1;
    m_readOlder[g] = 0;
    m_readNewer[g] = 0;
  }
  m_junctionCoef = 0.0f;
  for (float& tap : m_tap) tap = 0.0f;
  m_dampState1 = m_dampState3 = m_dampCoef = 0.0f;
  m_peakRadius = m_peakCos = m_lastPeakF = m_lastPeakQ = 0.0f;
  m_pi = kPi;
  m_peakA1 = m_peakA2 = m_peakOut = m_peakY1 = m_peakY2 = 0.0f;
}

void Module::Open() {
  SEModule_base::Open();
  SetProcessFunction(&Module::ProcessEntry);
  ZeroLines();
  m_sampleRate = SampleRate();
  ResetState();
  // Both outputs stream. A host that reported too few pins gets a report from
  // Pin and no status for the pin it does not have.
  for (int32_t index : {kPinOut1, kPinOut2}) {
    if (SEPin* pin = Pin(index)) pin->SendStatus(SampleClock(), PS_STREAMING);
  }
}

void SE_CALL Module::ProcessEntry(void* instance, int32_t bufferOffset, int32_t sampleCount) {
  // The host's flush-to-zero, denormals-are-zero and rounding mode stay out of the model.
  const HostFpGuard fpGuard;
  static_cast<Module*>(static_cast<SEModule_base*>(instance))
      ->ProcessSamples(bufferOffset, sampleCount);
}

// --- Length and position tracking ------------------------------------------

[[gnu::always_inline]] inline Tracking Module::LoadTracking() const {
  return {m_lenA,
          m_lenB,
          m_exciteToJunction,
          m_exciteToEndB,
          m_pickup2Delay,
          m_pickup1Delay,
          m_fracLenA,
          m_fracLenB,
          m_fracExciteToJunction,
          m_fracExciteToEndB,
          m_fracPickup2,
          m_fracPickup1,
          m_lastPStr,
          m_lastPPos,
          m_lastIPos,
          m_lastOPos,
          m_intLenA,
          m_intLenB,
          m_intExciteToJunction,
          m_intExciteToEndB,
          m_intPickup2,
          m_intPickup1};
}

[[gnu::always_inline]] inline void Module::StoreTracking(const Tracking& t) {
  m_lenA = t.lenA;
  m_lenB = t.lenB;
  m_exciteToJunction = t.exciteToJunction;
  m_exciteToEndB = t.exciteToEndB;
  m_pickup2Delay = t.pickup2Delay;
  m_pickup1Delay = t.pickup1Delay;
  m_fracLenA = t.fracLenA;
  m_fracLenB = t.fracLenB;
  m_fracExciteToJunction = t.fracExciteToJunction;
  m_fracExciteToEndB = t.fracExciteToEndB;
  m_fracPickup2 = t.fracPickup2;
  m_fracPickup1 = t.fracPickup1;
  m_lastPStr = t.lastPStr;
  m_lastPPos = t.lastPPos;
  m_lastIPos = t.lastIPos;
  m_lastOPos = t.lastOPos;
  m_intLenA = t.intLenA;
  m_intLenB = t.intLenB;
  m_intExciteToJunction = t.intExciteToJunction;
  m_intExciteToEndB = t.intExciteToEndB;
  m_intPickup2 = t.intPickup2;
  m_intPickup1 = t.intPickup1;
}

// --- Change-guarded updates ---------------------------------------------------

// Everything that runs only when a watched input moves, in the order of one
// sample: the tracking step, then the resonator's two settings. The sample
// loop calls it for a sample on which any of the six watched inputs may have
// moved; each guard here decides for itself, exactly as on every sample. The
// result says which updates ran.
uint32_t Module::ApplyChanges(float pStr, float pPos, float fLpf, float iPos, float oPos,
                              float oPos2, float peakF, float peakQ) {
  Tracking t = LoadTracking();
  const uint32_t tracking = ApplyTracking(
      t, pStr, pPos, iPos, oPos, oPos2, [&] { return LengthsOf(m_sampleRate, pStr, pPos, fLpf); });
  if (tracking != 0) StoreTracking(t);
  return tracking | ApplyPeak(peakF, peakQ, [&] { return PeakCosine(m_pi, peakF); });
}

// `cosine` gives the resonator's cosine for this "peak.f" value, asked only
// when it moved.
template <class Cosine>
[[gnu::always_inline]] inline uint32_t Module::ApplyPeak(float peakF, float peakQ,
                                                         const Cosine& cosine) {
  uint32_t moved = 0;
  if (Changed(peakF, m_lastPeakF)) {
    m_lastPeakF = peakF;
    m_peakCos = cosine();
    moved |= kPeakMoved;
  }
  if (Changed(peakQ, m_lastPeakQ)) {
    m_lastPeakQ = peakQ;
    m_peakRadius = peakQ;
    moved |= kPeakMoved;
  }
  return moved;
}

// --- The sample loop ----------------------------------------------------------
//
// Runs on the host's audio thread: it allocates nothing, locks nothing and
// calls nothing in the host. exp2 and cos run only when a watched input moves.
//
// Read positions are reduced modulo the line length. For every integer delay
// in 0..8191 that is exactly the single conditional wrap of a circular line;
// delays outside that range (a segment B of zero or negative length, a pickup
// update before the first length update, a large "o.pos2", lengths beyond the
// int32 range) land on the same entry as the delay modulo 8192, so no read or
// write ever leaves a line.
//
// Speed. For the length of a stretch of samples the state lives in locals,
// where the compiler keeps it in registers and no store to an output stream
// can touch it; each kind of stretch is a function of its own, so that each
// gets the registers to itself. The members are brought up to date at the end
// of the call, those that each sample rewrites with the values of the call's
// last sample. The six write positions always hold the same value, so one
// local stands for all six. The eight taps are computed two at a time in lanes
// (module/lanes.h: two doubles, or the low two floats of four), lane by lane
// exactly the scalar formula.
//
// Two ways through a call:
// - The sample step: the steps of one sample in their order, reading each
//   stream at the moment the order says. It serves every sample of a host
//   that hands one buffer to an input and an output (that sample's outputs
//   are written before its "f.pos" and "in" are read, and before the next
//   sample's inputs are read), and, otherwise, a sample on which a read or
//   write position wraps between two stretches.
// - Stretches, taken only when no output stream overlaps an input stream.
//   The streams fall into three groups: the tracking ("p.str", "p.pos",
//   "i.pos", "o.pos"), the resonator's settings ("peak.f", "peak.q") and the
//   controls read on every sample ("f.lpf", "peak.amt", "feed", "f.pos"). A
//   stretch holds a group when each of its streams keeps the same bits
//   throughout: the watched ones the values the updates last copied, the
//   others the value on the stretch's first sample. A held group is read once
//   (its guards would find nothing changed); a moving one on every sample.
//   While the tracking holds, the read positions just count up and the
//   stretch ends before one wraps; while it moves, a stretch finds them per
//   sample. Either way each tap reads its two adjacent entries with one 8-byte
//   load, except where a newer entry is a line's first. A steady run, every
//   group held, is the common case; what a moving stretch does is told at
//   the policies a stretch is built from (SampleLoop, "What a stretch is
//   built from").
//
// Exactness: every formula is the double-precision one, rounded to float once
// where it is stored. Where a formula is a single addition, subtraction or
// multiplication of two floats (the flush's two steps, "feed", the reflection
// at end B), it is evaluated in float: the double result rounded
// to float is the correctly rounded float result, since double carries more
// than twice float's precision. Negation is exact in either.

namespace {

inline uint32_t BitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// Two taps from their older and newer entries, given in lanes 0 and 1:
// (older - newer) * fraction + newer in double, rounded to float.
inline F32x4 ReadTapPair(F32x4 older, F32x4 newer, F64x2 fraction) {
  const F64x2 n = ToF64(newer);
  return ToF32((ToF64(older) - n) * fraction + n);
}

// Taps whose two entries sit side by side at a and b: lanes 0 and 1 of the
// unpacked pair hold the older entries, lanes 2 and 3 the newer ones.
inline F32x4 ReadAdjacentPair(const float* a, const float* b, F64x2 fraction) {
  const F32x4 both = InterleaveLow(LoadAdjacent(a), LoadAdjacent(b));
  return ReadTapPair(both, HighHalf(both), fraction);
}

using Lines = float[kLineCount][kLineLength];

// The tap table, the one place that wires taps to lines: the eight taps are read as four
// pairs, one per pair of lanes, and each lane names the line its tap reads and the delay
// group (0 to 5: lengths A and B, excitation to the junction and to end B, pickups 2 and 1)
// at whose position it reads.
struct TapLanes {
  int line0, group0, line1, group1;
};
constexpr TapLanes kTapPairs[4] = {
    {2, 0, 0, 0},  // taps 2 and 0
    {1, 1, 3, 1},  // taps 1 and 3
    {4, 2, 5, 3},  // taps 4 and 5
    {1, 4, 3, 5},  // taps 6 and 7
};

// The four pairs of taps of a sample, in the order of kTapPairs.
struct TapPairs {
  F32x4 a, b, c, d;
};

// Reads every tap through the tap table: `older(g)` and `newer(g)` give the entries at group
// g's position. kAdjacent: each newer entry follows its older one, so that one 8-byte load
// takes both (newer is not asked).
template <bool kAdjacent, class Older, class Newer>
[[gnu::always_inline]] inline TapPairs ReadTaps(const Lines& line, const Older& older,
                                                const Newer& newer, F64x2 fracA, F64x2 fracB,
                                                F64x2 fracC, F64x2 fracD) {
  const auto pair = [&](auto index, F64x2 fraction) __attribute__((always_inline)) {
    constexpr TapLanes t = kTapPairs[decltype(index)::value];
    if constexpr (kAdjacent) {
      return ReadAdjacentPair(&line[t.line0][older(t.group0)], &line[t.line1][older(t.group1)],
                              fraction);
    } else {
      return ReadTapPair(
          LoadTwoOf(&line[t.line0][older(t.group0)], &line[t.line1][older(t.group1)]),
          LoadTwoOf(&line[t.line0][newer(t.group0)], &line[t.line1][newer(t.group1)]), fraction);
    }
  };
  return {
      pair(std::integral_constant<int, 0>{}, fracA), pair(std::integral_constant<int, 1>{}, fracB),
      pair(std::integral_constant<int, 2>{}, fracC), pair(std::integral_constant<int, 3>{}, fracD)};
}

// True when [a, a + n) and [b, b + n) share an element.
inline bool Overlap(const float* a, const float* b, int32_t n) {
  const uint64_t x = reinterpret_cast<uintptr_t>(a);
  const uint64_t y = reinterpret_cast<uintptr_t>(b);
  const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(float);
  return x < y + bytes && y < x + bytes;
}

// The pitches v whose 10 v - 5 lies in the half period's short path's range, and the
// "peak.f" magnitudes f whose pi_f f lies in the cosine's: a stretch whose values all lie
// inside runs the paired short paths without their range checks.
constexpr float kShortPitchLow = -25.0f;
constexpr float kShortPitchHigh = 26.0f;
static_assert(10.0 * kShortPitchLow - 5.0 >= -exact_math_detail::kPeriodShortMaxMagnitude &&
              10.0 * kShortPitchHigh - 5.0 <= exact_math_detail::kPeriodShortMaxMagnitude);
constexpr float kShortPeakLow = 0x1p-25f;
constexpr float kShortPeakHigh = 10000.0f;
static_assert(static_cast<double>(kPi) * kShortPeakLow >= exact_math_detail::kCosShortLowest &&
              static_cast<double>(kPi) * kShortPeakHigh < exact_math_detail::kCosShortBound);

// A steady run cut short by a moving stream is taken only from this length
// on; below it the stretch with the moving group is taken instead.
constexpr int32_t kMinRun = 8;

// Samples of a stretch with a moving group, before the next look for a
// steady run: streams that move on every sample then cost the search only
// now and then.
constexpr int32_t kMovingStretch = 128;

// The groups of streams a stretch reads on every sample, as bits.
enum MoveBits : uint32_t {
  kMoveTracking = 1,  // "p.str", "p.pos", "i.pos", "o.pos"
  kMovePeak = 2,      // "peak.f", "peak.q"
  kMoveControls = 4,  // "f.lpf", "peak.amt", "feed", "f.pos"
  kMoveAll = 7,
};

// How many samples from `from` on, up to `to`, each stream keeps the bits of
// its held value: four samples per comparison.
template <size_t kCount>
inline int32_t HeldLength(const float* const (&streams)[kCount], const float (&held)[kCount],
                          int32_t from, int32_t to) {
  I32x4 expected[kCount];
#pragma GCC unroll 10
  for (size_t k = 0; k < kCount; ++k) {
    expected[k] = SplatI32(static_cast<int32_t>(BitsOf(held[k])));
  }
  int32_t j = from;
  for (; j + 4 <= to; j += 4) {
    Mask4 same = AllSet4();
#pragma GCC unroll 10
    for (size_t k = 0; k < kCount; ++k) same = same & (LoadBits(streams[k] + j) == expected[k]);
    if (!AllSet(same)) return j - from + __builtin_ctz(~Bits(same));
  }
  for (; j < to; ++j) {
    for (size_t k = 0; k < kCount; ++k) {
      if (BitsOf(streams[k][j]) != BitsOf(held[k])) return j - from;
    }
  }
  return to - from;
}

// True when each stream keeps the bits of its held value from `from` to `to`.
template <size_t kCount>
inline bool StreamsHold(const float* const (&streams)[kCount], const float (&held)[kCount],
                        int32_t from, int32_t to) {
  return HeldLength(streams, held, from, to) == to - from;
}

// The streams of one call, from its buffer offset on.
struct CallStreams {
  const float* in;
  const float* pStr;
  const float* pPos;
  const float* fPos;
  const float* iPos;
  const float* oPos;
  const float* feed;
  const float* fLpf;
  const float* peakF;
  const float* peakQ;
  const float* peakAmt;
  const float* oPos2;
  float* out1;
  float* out2;
  int32_t last;  // the call's last sample
};

// What the loop keeps for the length of a call. What the change-guarded
// updates leave, as the loop reads it: the delays (unsigned, so that any
// int32 delay wraps without overflow), the fractions as pairs of doubles, one
// pair per two taps, the remembered values and the resonator's coefficients.
// What it carries from sample to sample: the write position, both damping
// memories (as doubles, which hold the stored floats exactly) and the
// resonator's.
struct LoopState {
  uint32_t delay0, delay1, delay2, delay3, delay4, delay5;
  F64x2 fracA, fracB, fracC, fracD;  // taps (2, 0), (1, 3), (4, 5), (6, 7)
  float lastPStr, lastPPos, lastIPos, lastOPos, lastPeakF, lastPeakQ;
  float peakA1, peakA2;
  double a1, a2;
  uint32_t w;
  F64x2 damp;
  double y1, y2;
};

// The four controls, read on every sample.
struct SampleControls {
  const float* fLpf;
  const float* peakAmt;
  const float* feed;
  const float* fPos;
  float DampCoef(int32_t i) const { return DampCoefficient(fLpf[i]); }
  float PeakAmt(int32_t i) const { return peakAmt[i]; }
  float Feed(int32_t i) const { return feed[i]; }
  float JunctionCoef(int32_t i) const { return JunctionCoefficient(fPos[i]); }
};

// True when every value from `from` to `to` is ordered-unequal to the one
// before it, the first to `before`: a watched input that moves on every sample.
inline bool ChangesOnEverySample(const float* s, int32_t from, int32_t to, float before) {
  if (!Changed(s[from], before)) return false;
  int32_t j = from + 1;
  for (; j + 4 <= to; j += 4) {
    const F32x4 now = LoadF32(s + j), previous = LoadF32(s + j - 1);
    if (!AllSet((now < previous) | (now > previous))) return false;
  }
  for (; j < to; ++j) {
    if (!Changed(s[j], s[j - 1])) return false;
  }
  return true;
}

// True when every value from `from` to `to` lies in [low, high] (NaN does not).
inline bool AllWithin(const float* s, int32_t from, int32_t to, float low, float high) {
  const F32x4 lo = SplatF32(low), hi = SplatF32(high);
  int32_t j = from;
  for (; j + 4 <= to; j += 4) {
    const F32x4 x = LoadF32(s + j);
    if (!AllSet((x >= lo) & (x <= hi))) return false;
  }
  for (; j < to; ++j) {
    if (!(s[j] >= low && s[j] <= high)) return false;
  }
  return true;
}

// The same for the magnitudes of the values.
inline bool AllWithinMagnitude(const float* s, int32_t from, int32_t to, float low, float high) {
  const F32x4 lo = SplatF32(low), hi = SplatF32(high);
  int32_t j = from;
  for (; j + 4 <= to; j += 4) {
    const F32x4 x = Abs(LoadF32(s + j));
    if (!AllSet((x >= lo) & (x <= hi))) return false;
  }
  for (; j < to; ++j) {
    const float x = s[j] < 0.0f ? -s[j] : s[j];
    if (!(x >= low && x <= high)) return false;
  }
  return true;
}

// The four controls, read once for a stretch that holds them.
struct HeldControls {
  float dampCoef, peakAmt, feed, junctionCoef;
  float DampCoef(int32_t) const { return dampCoef; }
  float PeakAmt(int32_t) const { return peakAmt; }
  float Feed(int32_t) const { return feed; }
  float JunctionCoef(int32_t) const { return junctionCoef; }
};

}  // namespace

// The sample loop's steps, with access to the module's updates.
class SampleLoop {
 public:
  // Takes over what the tracking updates in `moved` left in `t`.
  [[gnu::always_inline]] static void AdoptTracking(const Tracking& t, uint32_t moved,
                                                   LoopState& s) {
    if (moved & kLengthsMoved) {
      s.delay0 = static_cast<uint32_t>(t.intLenA);
      s.delay1 = static_cast<uint32_t>(t.intLenB);
      s.fracA = SplatF64(D(t.fracLenA));
      s.fracB = SplatF64(D(t.fracLenB));
      s.lastPStr = t.lastPStr;
      s.lastPPos = t.lastPPos;
    }
    if (moved & (kLengthsMoved | kExcitationMoved)) {
      s.delay2 = static_cast<uint32_t>(t.intExciteToJunction);
      s.delay3 = static_cast<uint32_t>(t.intExciteToEndB);
      s.fracC = MakeF64(D(t.fracExciteToJunction), D(t.fracExciteToEndB));
      s.lastIPos = t.lastIPos;
    }
    if (moved & kPickupsMoved) {
      s.delay4 = static_cast<uint32_t>(t.intPickup2);
      s.delay5 = static_cast<uint32_t>(t.intPickup1);
      s.fracD = MakeF64(D(t.fracPickup2), D(t.fracPickup1));
      s.lastOPos = t.lastOPos;
    }
  }

  // Takes over the resonator's settings from the members.
  [[gnu::always_inline]] static void AdoptPeak(const Module& m, LoopState& s) {
    s.lastPeakF = m.m_lastPeakF;
    s.lastPeakQ = m.m_lastPeakQ;
    // Both coefficients follow from the adopted settings alone.
    const PeakPoles poles = PeakCoefficients(m.m_peakCos, m.m_peakRadius);
    s.peakA1 = poles.a1;
    s.peakA2 = poles.a2;
    s.a1 = D(poles.a1);
    s.a2 = D(poles.a2);
  }

  // Takes over what the updates in `moved` left in the members.
  [[gnu::always_inline]] static void Adopt(const Module& m, uint32_t moved, LoopState& s) {
    if (moved & (kLengthsMoved | kExcitationMoved | kPickupsMoved)) {
      AdoptTracking(m.LoadTracking(), moved, s);
    }
    if (moved & Module::kPeakMoved) AdoptPeak(m, s);
  }

  // Steps 4 to 11 of a sample, given its eight taps as pairs (2, 0), (1, 3),
  // (4, 5), (6, 7). `controls` reads "f.lpf", "peak.amt", "feed" and "f.pos"
  // in that order, the order of the steps; "in" is read last. The last sample
  // of a call also records the members that keep its values.
  //
  // Tap 3 goes on to the junction without waiting for the resonator, which
  // only tap 1 passes through: tap 1 continues on its own from step 5.
  template <bool kMayBeLast = true, class Controls>
  [[gnu::always_inline]] static void FinishSample(Module& m, const CallStreams& io, LoopState& s,
                                                  int32_t i, F32x4 a, F32x4 b, F32x4 c, F32x4 d,
                                                  const Controls& controls) {
    const F32x4 flush = SplatF32(kFlushOffset);

    // 4. Damping lowpass on the two waves arriving at segment B's ends.
    const float k = controls.DampCoef(i);
    const F64x2 bd = ToF64(b);
    const F32x4 damped = ToF32(bd - (bd - s.damp) * SplatF64(D(k)));
    s.damp = ToF64(damped);

    // 5. Peak resonator on the wave arriving at end B.
    const double damped1 = First(s.damp);
    const float peakOut = F(s.a1 * s.y1 + damped1 + s.a2 * s.y2);
    s.y2 = s.y1;
    s.y1 = D(peakOut);
    const double amt = D(controls.PeakAmt(i));
    float t1 = F((1.0 - amt) * damped1 + s.y1 * amt);

    // 6. Flush taps 0, 1 and 3; tap 2 keeps its value. Taps 2, 0 and 3 sit in
    // lanes 0, 1 and 3 of one vector.
    F32x4 q = JoinLow(a, damped);
    q = WithFirstOf((q + flush) - flush, a);
    t1 = Flush(t1);

    // 7. Feed scales every tap.
    const float fe = controls.Feed(i);
    const F32x4 f = SplatF32(fe);
    q = q * f;
    t1 *= fe;
    c = c * f;
    d = d * f;

    // 8. Outputs, written before this sample's "f.pos" and "in" are read.
    StoreFirst(&io.out1[i], d);
    StoreSecond(&io.out2[i], d);

    // 9. Junction coefficient.
    const float rho = controls.JunctionCoef(i);

    // 10. Writes: scattering, the two inverting ends, the input's two copies.
    // `across` is (tap 0, tap 3 + tap 4): tap 0 plus -0, which leaves every
    // value as it is. The junction's two outputs come in one go: lane 0 is
    // (1 + rho) * tap 0 + (tap 3 + tap 4) * rho, lane 1
    // (tap 3 + tap 4) * (1 + rho) + tap 0 * rho.
    const double r = D(rho);
    const F64x2 across = ToF64(OddLanes(q)) + ToF64(InterleaveLow(SplatF32(-0.0f), c));
    const F64x2 back = Swap(across);
    const F32x4 scattered = ToF32(across * SplatF64(1.0 + r) + back * SplatF64(r));
    const uint32_t w = s.w;
    StoreFirst(&m.m_line[0][w], Negate(q));
    StoreFirst(&m.m_line[1][w], scattered);
    StoreSecond(&m.m_line[2][w], scattered);
    m.m_line[3][w] = -(t1 + Second(c));
    // The input enters bit for bit, signalling NaNs included.
    uint32_t input;
    std::memcpy(&input, &io.in[i], sizeof input);
    std::memcpy(&m.m_line[4][w], &input, sizeof input);
    std::memcpy(&m.m_line[5][w], &input, sizeof input);

    if (kMayBeLast && i == io.last) {
      const uint32_t delay[kGroupCount] = {s.delay0, s.delay1, s.delay2,
                                           s.delay3, s.delay4, s.delay5};
      for (int32_t g = 0; g < kGroupCount; ++g) {
        m.m_readNewer[g] = static_cast<int32_t>((w - delay[g]) & kLineMask);
        m.m_readOlder[g] = static_cast<int32_t>((w - delay[g] - 1u) & kLineMask);
      }
      float lanes[3][4];
      Store(lanes[0], q);
      Store(lanes[1], c);
      Store(lanes[2], d);
      const float taps[kTapCount] = {lanes[0][1], t1,          lanes[0][0], lanes[0][3],
                                     lanes[1][0], lanes[1][1], lanes[2][0], lanes[2][1]};
      std::memcpy(m.m_tap, taps, sizeof m.m_tap);
      m.m_dampCoef = k;
      m.m_peakA1 = s.peakA1;
      m.m_peakA2 = s.peakA2;
      m.m_peakOut = peakOut;
      m.m_junctionCoef = rho;
    }

    // 11. Advance.
    s.w = (w + 1u) & kLineMask;
  }

  // The sample step, for samples from..end: every stream read when its step
  // comes.
  [[gnu::noinline]] static void StepStretch(Module& m, const CallStreams& streams, LoopState& state,
                                            int32_t from, int32_t end) {
    // Copies, which no store to a line or an output can touch.
    const CallStreams io = streams;
    LoopState s = state;
    const SampleControls controls{io.fLpf, io.peakAmt, io.feed, io.fPos};
    for (int32_t i = from; i < end; ++i) {
      // 1. Tracking, and the resonator's settings of step 5: a sample on which
      // none of the six watched inputs moved costs six comparisons.
      {
        const float ps = io.pStr[i], pp = io.pPos[i], ip = io.iPos[i], op = io.oPos[i];
        const float pf = io.peakF[i], pq = io.peakQ[i];
        if (Changed(ps, s.lastPStr) || Changed(pp, s.lastPPos) || Changed(ip, s.lastIPos) ||
            Changed(op, s.lastOPos) || Changed(pf, s.lastPeakF) || Changed(pq, s.lastPeakQ)) {
          Adopt(m, m.ApplyChanges(ps, pp, io.fLpf[i], ip, op, io.oPos2[i], pf, pq), s);
        }
      }
      // 2. Read positions, 3. taps.
      const uint32_t delay[kGroupCount] = {s.delay0, s.delay1, s.delay2,
                                           s.delay3, s.delay4, s.delay5};
      uint32_t newer[kGroupCount], older[kGroupCount];
#pragma GCC unroll 6
      for (int32_t g = 0; g < kGroupCount; ++g) {
        newer[g] = (s.w - delay[g]) & kLineMask;
        older[g] = (s.w - delay[g] - 1u) & kLineMask;
      }
      const TapPairs taps = ReadTaps<false>(
          m.m_line, [&](int g) { return older[g]; }, [&](int g) { return newer[g]; }, s.fracA,
          s.fracB, s.fracC, s.fracD);
      FinishSample(m, io, s, i, taps.a, taps.b, taps.c, taps.d, controls);
    }
    state = s;
  }

  // --- What a stretch is built from -------------------------------------------
  //
  // A stretch runs its samples through one loop and takes what changes from three
  // policies, one per group of streams, each held or moving:
  // - the tracking: HeldTracking, whose read positions count up from the
  //   stretch's first sample, or MovingTracking, which runs the tracking
  //   updates first and keeps every sample's positions and fractions;
  // - the resonator: HeldPeak, whose coefficients stay in the loop state, or
  //   MovingPeak, which runs the resonator's updates first and keeps every
  //   sample's coefficients;
  // - the controls: HeldControls, read once, or SampleControls, read on
  //   every sample.
  // `Prepare` does for the whole stretch, before the first sample, what the
  // group's updates call for: they depend on the inputs alone, and calls to
  // them between the samples would cost the loop its registers.

  // The tracking holds: the six older read positions at the stretch's first
  // sample, each a step further per sample. The caller ends the stretch before
  // a newer position reaches 0, so none wraps.
  class HeldTracking {
   public:
    [[gnu::always_inline]] void Prepare(Module&, const CallStreams&, const LoopState& s, int32_t,
                                        int32_t) {
      const uint32_t delay[kGroupCount] = {s.delay0, s.delay1, s.delay2,
                                           s.delay3, s.delay4, s.delay5};
#pragma GCC unroll 6
      for (int32_t g = 0; g < kGroupCount; ++g) older_[g] = ((s.w - delay[g]) & kLineMask) - 1u;
      fracA_ = s.fracA;
      fracB_ = s.fracB;
      fracC_ = s.fracC;
      fracD_ = s.fracD;
    }
    bool MayWrap() const { return false; }
    // The taps of the stretch's sample j.
    template <bool kWrapping>
    [[gnu::always_inline]] TapPairs Read(const Lines& line, int32_t j) const {
      const uint32_t step = static_cast<uint32_t>(j);
      return ReadTaps<true>(
          line, [&](int g) { return older_[g] + step; }, [](int) { return 0u; }, fracA_, fracB_,
          fracC_, fracD_);
    }

   private:
    uint32_t older_[kGroupCount];
    F64x2 fracA_, fracB_, fracC_, fracD_;
  };

  // The tracking moves: the updates of every sample run first, sample by
  // sample, and leave each sample's read positions and fractions.
  class MovingTracking {
   public:
    [[gnu::always_inline]] void Prepare(Module& m, const CallStreams& io, LoopState& s,
                                        int32_t from, int32_t end) {
      // The lengths of every sample's "p.str" and "p.pos" where they move.
      PitchLengths lengths;
      const bool pitchMoves = lengths.Compute(m, io, s, from, end);
      // The tracking in a local, which the compiler keeps in registers: the
      // members follow once, at the stretch's end.
      Tracking t = m.LoadTracking();
      I32x4 wraps = SplatI32(0);
      const float* const placement[] = {io.iPos, io.oPos};
      const float placementHeld[] = {t.lastIPos, t.lastOPos};
      bool moved;
      if (pitchMoves &&
          (ChangesOnEverySample(io.pStr, from, end, t.lastPStr) ||
           ChangesOnEverySample(io.pPos, from, end, t.lastPPos)) &&
          StreamsHold(placement, placementHeld, from, end)) {
        moved = FollowLengths(t, io, s, from, end, lengths, wraps);
      } else {
        moved = Follow(m, t, io, s, from, end, pitchMoves ? &lengths : nullptr, wraps);
      }
      if (moved) m.StoreTracking(t);
      mayWrap_ = AnySignBit(wraps);
    }
    // Whether a newer position of the stretch is 0, whose older entry is the
    // line's last rather than the entry below it.
    bool MayWrap() const { return mayWrap_; }
    // The taps of the stretch's sample j. kWrapping: the stretch may hold a
    // position that wraps, worth a check per sample; elsewhere one 8-byte load
    // takes each tap's two entries.
    template <bool kWrapping>
    [[gnu::always_inline]] TapPairs Read(const Lines& line, int32_t j) const {
      const Positions& p = positions_[j];
      const uint32_t* older = p.older;
      if (kWrapping &&
          ((older[0] | older[1] | older[2] | older[3] | older[4] | older[5]) >> 31) != 0) {
        return ReadTaps<false>(
            line, [&](int g) { return older[g] & kLineMask; },
            [&](int g) { return (older[g] + 1u) & kLineMask; }, p.fracA, p.fracB, p.fracC, p.fracD);
      }
      return ReadTaps<true>(
          line, [&](int g) { return older[g]; }, [](int) { return 0u; }, p.fracA, p.fracB, p.fracC,
          p.fracD);
    }

   private:
    // The older read positions, each one below its newer one; a position of
    // 2^32 - 1 stands for a newer position of 0.
    struct Positions {
      uint32_t older[kGroupCount];
      F64x2 fracA, fracB, fracC, fracD;
    };

    // Where the pitch moves, the powers of two of every sample's "p.str" and
    // "p.pos", two at a time, whether or not each is then asked for: they
    // depend on their input alone. Says whether the pitch moves.
    struct PitchLengths {
      float str[kMovingStretch], pos[kMovingStretch];
      [[gnu::always_inline]] bool Compute(const Module& m, const CallStreams& io,
                                          const LoopState& s, int32_t from, int32_t end) {
        const float* const pitch[] = {io.pStr, io.pPos};
        const float held[] = {s.lastPStr, s.lastPPos};
        if (StreamsHold(pitch, held, from, end)) return false;
        // Per sample, bit 0 and 1: "p.str" and "p.pos" lengths the short path left.
        uint8_t left[kMovingStretch];
        int anyLeft = 0;
        const float rate = m.m_sampleRate;
        const HalfPeriodPairs pairs(rate);
        const auto run = [&](auto inRange) __attribute__((always_inline)) {
          for (int32_t i = from; i < end; ++i) {
            const int decided = pairs.template Short<decltype(inRange)::value>(
                10.0 * D(io.pStr[i]) - 5.0, 10.0 * D(io.pPos[i]) - 5.0, &str[i - from],
                &pos[i - from]);
            left[i - from] = static_cast<uint8_t>(~decided & 3);
            anyLeft |= ~decided & 3;
          }
        };
        // Values all inside the short path's range skip its range checks: about
        // 25 instructions a sample with the plain lanes, 2 with SSE2.
        if (pairs.RateInRange() && AllWithin(io.pStr, from, end, kShortPitchLow, kShortPitchHigh) &&
            AllWithin(io.pPos, from, end, kShortPitchLow, kShortPitchHigh)) {
          run(std::true_type{});
        } else {
          run(std::false_type{});
        }
        for (int32_t j = 0; anyLeft != 0 && j < end - from; ++j) {
          if (left[j] & 1) str[j] = PitchLength(rate, io.pStr[from + j]);
          if (left[j] & 2) pos[j] = PitchLength(rate, io.pPos[from + j]);
        }
        return true;
      }
    };

    // Keeps the six older positions of the stretch's sample j, computed four
    // and two at a time from the delays in `low` (groups 0 to 3) and `high`
    // (4, 5, 4, 5), and its fractions; `wraps` gathers their top bits.
    [[gnu::always_inline]] void Record(const LoopState& s, int32_t j, I32x4 low, I32x4 high,
                                       I32x4& wraps) {
      Positions& p = positions_[j];
      const I32x4 w = SplatI32(static_cast<int32_t>(s.w + static_cast<uint32_t>(j)));
      const I32x4 mask = SplatI32(kLineMask), one = SplatI32(1);
      const I32x4 olderLow = ((w - low) & mask) - one;
      const I32x4 olderHigh = ((w - high) & mask) - one;
      Store(&p.older[0], olderLow);
      StoreLowTwo(&p.older[4], olderHigh);
      wraps = wraps | (olderLow | olderHigh);
      p.fracA = s.fracA;
      p.fracB = s.fracB;
      p.fracC = s.fracC;
      p.fracD = s.fracD;
    }

    static I32x4 LowDelays(const LoopState& s) {
      return MakeI32(s.delay0, s.delay1, s.delay2, s.delay3);
    }
    static I32x4 HighDelays(const LoopState& s) {
      return MakeI32(s.delay4, s.delay5, s.delay4, s.delay5);
    }

    // The lengths change on every sample and nothing else does: every sample
    // runs the length update, with the excitation, and no guard (a sixth of
    // the instructions of such a sample). Says whether an update ran.
    [[gnu::always_inline]] bool FollowLengths(Tracking& t, const CallStreams& io, LoopState& s,
                                              int32_t from, int32_t end,
                                              const PitchLengths& lengths, I32x4& wraps) {
      const I32x4 high = HighDelays(s);
      const float iPos = t.lastIPos;
      for (int32_t j = 0; j < end - from; ++j) {
        const int32_t i = from + j;
        UpdateLengths(t, io.pStr[i], io.pPos[i],
                      LengthsFrom(lengths.str[j], lengths.pos[j], io.fLpf[i]), iPos);
        AdoptTracking(t, kLengthsMoved, s);
        Record(s, j, LowDelays(s), high, wraps);
      }
      return from < end;
    }

    // Every other moving tracking: each sample's guards decide. Says whether
    // an update ran.
    [[gnu::always_inline]] bool Follow(const Module& m, Tracking& t, const CallStreams& io,
                                       LoopState& s, int32_t from, int32_t end,
                                       const PitchLengths* pitch, I32x4& wraps) {
      I32x4 low = LowDelays(s), high = HighDelays(s);
      bool moved = false;
      for (int32_t j = 0; j < end - from; ++j) {
        const int32_t i = from + j;
        const float ps = io.pStr[i], pp = io.pPos[i], ip = io.iPos[i], op = io.oPos[i];
        if (Changed(ps, t.lastPStr) || Changed(pp, t.lastPPos) || Changed(ip, t.lastIPos) ||
            Changed(op, t.lastOPos)) {
          const float fLpf = io.fLpf[i];
          const auto lengths = [&] {
            return pitch != nullptr ? LengthsFrom(pitch->str[j], pitch->pos[j], fLpf)
                                    : LengthsOf(m.m_sampleRate, ps, pp, fLpf);
          };
          AdoptTracking(t, ApplyTracking(t, ps, pp, ip, op, io.oPos2[i], lengths), s);
          low = LowDelays(s);
          high = HighDelays(s);
          moved = true;
        }
        Record(s, j, low, high, wraps);
      }
      return moved;
    }

    Positions positions_[kMovingStretch];
    bool mayWrap_;
  };

  // The resonator's settings hold: its coefficients stay in the loop state.
  struct HeldPeak {
    void Prepare(Module&, const CallStreams&, const LoopState&, int32_t, int32_t) {}
    void Load(LoopState&, int32_t) const {}
  };

  // The resonator's settings move: the updates of every sample run first and
  // leave each sample's coefficients.
  class MovingPeak {
   public:
    [[gnu::always_inline]] void Prepare(Module& m, const CallStreams& io, LoopState& s,
                                        int32_t from, int32_t end) {
      const bool frequencyMoves = Cosines(m, io, s, from, end);
      const float* const radius[] = {io.peakQ};
      const float radiusHeld[] = {s.lastPeakQ};
      if (frequencyMoves && StreamsHold(radius, radiusHeld, from, end) &&
          ChangesOnEverySample(io.peakF, from, end, s.lastPeakF)) {
        FollowCosines(m, io, s, from, end);
      } else {
        Follow(m, io, s, from, end, frequencyMoves);
      }
    }
    // The coefficients of the stretch's sample j.
    [[gnu::always_inline]] void Load(LoopState& s, int32_t j) const {
      s.a1 = a1_[j];
      s.a2 = a2_[j];
    }

   private:
    // Where "peak.f" moves, the cosines of every sample, two at a time, whether
    // or not each is then asked for: they depend on their input alone. Says
    // whether the frequency moves.
    [[gnu::always_inline]] bool Cosines(const Module& m, const CallStreams& io, const LoopState& s,
                                        int32_t from, int32_t end) {
      const float* const frequency[] = {io.peakF};
      const float held[] = {s.lastPeakF};
      if (StreamsHold(frequency, held, from, end)) return false;
      // Per pair of samples, bit 0 and 1: the cosines the short path left.
      uint8_t left[kMovingStretch / 2 + 1];
      int anyLeft = 0;
      const double pi = D(m.m_pi);
      const CosPairs pairs;
      const auto run = [&](auto inRange) __attribute__((always_inline)) {
        for (int32_t i = from; i < end; i += 2) {
          // An odd stretch repeats its last sample in the last pair.
          const int32_t next = i + 1 < end ? i + 1 : i;
          const int decided = pairs.template Short<decltype(inRange)::value>(
              pi * D(io.peakF[i]), pi * D(io.peakF[next]), &cosine_[i - from],
              &cosine_[i + 1 - from]);
          left[(i - from) / 2] = static_cast<uint8_t>(~decided & 3);
          anyLeft |= ~decided & 3;
        }
      };
      // Values all inside the short path's range skip its range checks: about
      // 10 instructions a sample with the plain lanes, none to speak of with SSE2.
      if (AllWithinMagnitude(io.peakF, from, end, kShortPeakLow, kShortPeakHigh)) {
        run(std::true_type{});
      } else {
        run(std::false_type{});
      }
      for (int32_t j = 0; anyLeft != 0 && j < end - from; ++j) {
        if ((left[j / 2] >> (j & 1)) & 1) cosine_[j] = PeakCosine(m.m_pi, io.peakF[from + j]);
      }
      return true;
    }

    // Only the frequency moves, on every sample: each sample adopts its own
    // cosine and the radius stays, so the first coefficient follows the
    // cosines two at a time and the second stays (a tenth of the instructions
    // of such a sample).
    [[gnu::always_inline]] void FollowCosines(Module& m, const CallStreams& io, LoopState& s,
                                              int32_t from, int32_t end) {
      const double r = D(m.m_peakRadius);
      const double a2 = D(PeakCoefficients(0.0f, m.m_peakRadius).a2);
      for (int32_t j = 0; j < end - from; j += 2) {
        // 2 cos r, rounded to float, as PeakCoefficients computes it; an odd
        // stretch's last pair reads the cosine past its end, which it holds.
        const F64x2 a1 =
            ToF64(ToF32((SplatF64(2.0) * ToF64(LoadAdjacent(&cosine_[j]))) * SplatF64(r)));
        Store(&a1_[j], a1);
        a2_[j] = a2;
        a2_[j + 1] = a2;
      }
      const int32_t last = end - 1 - from;
      s.lastPeakF = m.m_lastPeakF = io.peakF[end - 1];
      m.m_peakCos = cosine_[last];
      s.peakA1 = F(a1_[last]);
      s.a1 = a1_[last];
    }

    // Every other moving resonator: each sample's guards decide, as ApplyPeak
    // and AdoptPeak take the settings, in locals; the members follow once.
    [[gnu::always_inline]] void Follow(Module& m, const CallStreams& io, LoopState& s, int32_t from,
                                       int32_t end, bool frequencyMoves) {
      float lastF = s.lastPeakF, lastQ = s.lastPeakQ;
      float cosValue = m.m_peakCos, radiusValue = m.m_peakRadius;
      for (int32_t i = from; i < end; ++i) {
        const float pf = io.peakF[i], pq = io.peakQ[i];
        bool moved = false;
        if (Changed(pf, lastF)) {
          lastF = pf;
          cosValue = frequencyMoves ? cosine_[i - from] : PeakCosine(m.m_pi, pf);
          moved = true;
        }
        if (Changed(pq, lastQ)) {
          lastQ = pq;
          radiusValue = pq;
          moved = true;
        }
        if (moved) {
          const PeakPoles poles = PeakCoefficients(cosValue, radiusValue);
          s.peakA1 = poles.a1;
          s.peakA2 = poles.a2;
          s.a1 = D(poles.a1);
          s.a2 = D(poles.a2);
        }
        a1_[i - from] = s.a1;
        a2_[i - from] = s.a2;
      }
      s.lastPeakF = m.m_lastPeakF = lastF;
      s.lastPeakQ = m.m_lastPeakQ = lastQ;
      m.m_peakCos = cosValue;
      m.m_peakRadius = radiusValue;
    }

    float cosine_[kMovingStretch + 1];
    double a1_[kMovingStretch + 1], a2_[kMovingStretch + 1];
  };

  // The controls of a stretch, held or read on every sample.
  template <bool kMoving>
  [[gnu::always_inline]] static auto ControlsOf(const CallStreams& io, int32_t from) {
    if constexpr (kMoving) {
      return SampleControls{io.fLpf, io.peakAmt, io.feed, io.fPos};
    } else {
      return HeldControls{DampCoefficient(io.fLpf[from]), io.peakAmt[from], io.feed[from],
                          JunctionCoefficient(io.fPos[from])};
    }
  }

  // Samples from..end with the groups in kMoves read on every sample, with
  // the updates they call for, and the others read once. A stretch in which
  // a watched input moves is at most kMovingStretch samples long.
  template <uint32_t kMoves>
  [[gnu::noinline]] static void Stretch(Module& m, const CallStreams& streams, LoopState& state,
                                        int32_t from, int32_t end) {
    // Copies, which no store to a line or an output can touch.
    const CallStreams io = streams;
    LoopState s = state;
    std::conditional_t<(kMoves & kMoveTracking) != 0, MovingTracking, HeldTracking> tracking;
    std::conditional_t<(kMoves & kMovePeak) != 0, MovingPeak, HeldPeak> peak;
    const auto controls = ControlsOf<(kMoves & kMoveControls) != 0>(io, from);
    tracking.Prepare(m, io, s, from, end);
    peak.Prepare(m, io, s, from, end);
    // The samples, with no call between them. The call's last sample, which
    // records the members that keep its values, comes last and alone, so that
    // no other sample asks whether it is the last.
    const auto samples = [&](auto wrapping) __attribute__((always_inline)) {
      const auto sample = [&](int32_t i, auto mayBeLast) __attribute__((always_inline)) {
        peak.Load(s, i - from);
        const TapPairs taps = tracking.template Read<decltype(wrapping)::value>(m.m_line, i - from);
        FinishSample<decltype(mayBeLast)::value>(m, io, s, i, taps.a, taps.b, taps.c, taps.d,
                                                 controls);
      };
      const int32_t stop = end - 1 == io.last ? end - 1 : end;
      for (int32_t i = from; i < stop; ++i) sample(i, std::false_type{});
      if (stop < end) sample(stop, std::true_type{});
    };
    // The check for positions that wrap only where the stretch has one.
    if (tracking.MayWrap()) {
      samples(std::true_type{});
    } else {
      samples(std::false_type{});
    }
    state = s;
  }

  static void RunStretch(uint32_t moves, Module& m, const CallStreams& io, LoopState& s,
                         int32_t from, int32_t end) {
    switch (moves & kMoveAll) {
      case 0:
        return Stretch<0>(m, io, s, from, end);
      case 1:
        return Stretch<1>(m, io, s, from, end);
      case 2:
        return Stretch<2>(m, io, s, from, end);
      case 3:
        return Stretch<3>(m, io, s, from, end);
      case 4:
        return Stretch<4>(m, io, s, from, end);
      case 5:
        return Stretch<5>(m, io, s, from, end);
      case 6:
        return Stretch<6>(m, io, s, from, end);
      default:
        return Stretch<7>(m, io, s, from, end);
    }
  }
};

namespace {

// The samples from `from` on, up to `limit`, on which the six watched inputs
// hold their remembered bits and "f.lpf", "peak.amt", "feed" and "f.pos" hold
// the bits they have at `from`: four samples per comparison.
int32_t SteadyLength(const CallStreams& io, const LoopState& s, int32_t from, int32_t limit) {
  const float* const streams[] = {io.pStr,  io.pPos, io.iPos,    io.oPos, io.peakF,
                                  io.peakQ, io.fLpf, io.peakAmt, io.feed, io.fPos};
  const float held[] = {s.lastPStr,  s.lastPPos,    s.lastIPos,       s.lastOPos,    s.lastPeakF,
                        s.lastPeakQ, io.fLpf[from], io.peakAmt[from], io.feed[from], io.fPos[from]};
  return HeldLength(streams, held, from, limit);
}

// Which groups of streams move in [from, limit).
uint32_t MovesIn(const CallStreams& io, const LoopState& s, int32_t from, int32_t limit) {
  const float* const tracking[] = {io.pStr, io.pPos, io.iPos, io.oPos};
  const float* const peak[] = {io.peakF, io.peakQ};
  const float* const controls[] = {io.fLpf, io.peakAmt, io.feed, io.fPos};
  const float trackingHeld[] = {s.lastPStr, s.lastPPos, s.lastIPos, s.lastOPos};
  const float peakHeld[] = {s.lastPeakF, s.lastPeakQ};
  const float controlsHeld[] = {io.fLpf[from], io.peakAmt[from], io.feed[from], io.fPos[from]};
  uint32_t moves = 0;
  if (!StreamsHold(tracking, trackingHeld, from, limit)) moves |= kMoveTracking;
  if (!StreamsHold(peak, peakHeld, from, limit)) moves |= kMovePeak;
  if (!StreamsHold(controls, controlsHeld, from, limit)) moves |= kMoveControls;
  return moves;
}

// Samples from `w` on before a read or write position wraps: newer positions
// must be 1 or above, so that each older entry sits just below its newer one.
uint32_t RoomBeforeWrap(const LoopState& s) {
  const uint32_t delay[kGroupCount] = {s.delay0, s.delay1, s.delay2, s.delay3, s.delay4, s.delay5};
  uint32_t room = static_cast<uint32_t>(kLineLength) - s.w;
  for (int32_t g = 0; g < kGroupCount; ++g) {
    const uint32_t newer = (s.w - delay[g]) & kLineMask;
    room = newer == 0 ? 0 : std::min(room, static_cast<uint32_t>(kLineLength) - newer);
  }
  return room;
}

}  // namespace

void Module::ProcessSamples(int32_t bufferOffset, int32_t sampleCount) {
  if (sampleCount <= 0) return;
#pragma GCC unroll 14
  // A host that has not handed over every stream gets silence on the outputs it did hand
  // over, rather than whatever its buffers held from an earlier block; the string stands
  // still.
  for (const PinRow& row : kPins) {
    if (this->*row.member == nullptr) {
      if (m_out1 != nullptr) std::fill_n(m_out1 + bufferOffset, sampleCount, 0.0f);
      if (m_out2 != nullptr) std::fill_n(m_out2 + bufferOffset, sampleCount, 0.0f);
      return;
    }
  }

  const CallStreams io{m_in + bufferOffset,    m_pStr + bufferOffset,    m_pPos + bufferOffset,
                       m_fPos + bufferOffset,  m_iPos + bufferOffset,    m_oPos + bufferOffset,
                       m_feed + bufferOffset,  m_fLpf + bufferOffset,    m_peakF + bufferOffset,
                       m_peakQ + bufferOffset, m_peakAmt + bufferOffset, m_oPos2 + bufferOffset,
                       m_out1 + bufferOffset,  m_out2 + bufferOffset,    sampleCount - 1};
  LoopState s;
  SampleLoop::Adopt(*this, kLengthsMoved | kExcitationMoved | kPickupsMoved | kPeakMoved, s);
  s.w = static_cast<uint32_t>(m_writePos[0]);
  s.damp = MakeF64(D(m_dampState1), D(m_dampState3));
  s.y1 = D(m_peakY1);
  s.y2 = D(m_peakY2);

  // A host that hands the same memory to an output and an input sees every
  // read and write in the order of the steps: the sample step throughout.
  // A call too short for a steady run takes the sample step without looking.
  bool shared = sampleCount < kMinRun;
#pragma GCC unroll 14
  for (const PinRow& row : kPins) {
    if (row.direction != DR_IN) continue;
    const float* input = this->*row.member + bufferOffset;
    shared = shared || Overlap(io.out1, input, sampleCount) || Overlap(io.out2, input, sampleCount);
  }
  if (shared) {
    SampleLoop::StepStretch(*this, io, s, 0, sampleCount);
  } else {
    int32_t i = 0;
    while (i < sampleCount) {
      const uint32_t room = RoomBeforeWrap(s);
      if (room == 0) {
        // A position wraps on this very sample.
        SampleLoop::StepStretch(*this, io, s, i, i + 1);
        ++i;
        continue;
      }
      const int32_t left = sampleCount - i;
      const int32_t limit = i + static_cast<int32_t>(std::min<uint32_t>(room, left));
      const int32_t steady = SteadyLength(io, s, i, limit);
      if (steady == limit - i || steady >= kMinRun) {
        SampleLoop::RunStretch(0, *this, io, s, i, i + steady);
        i += steady;
        continue;
      }
      // Something moves: a stretch that reads the moving groups on every sample.
      // Moving positions are found afresh on every sample; held ones count up
      // until one wraps.
      int32_t end = i + std::min(left, kMovingStretch);
      const uint32_t moves = MovesIn(io, s, i, end);
      if ((moves & kMoveTracking) == 0) end = std::min(end, limit);
      SampleLoop::RunStretch(moves, *this, io, s, i, end);
      i = end;
    }
  }

  for (int32_t& position : m_writePos) position = static_cast<int32_t>(s.w);
  const F32x4 damped = ToF32(s.damp);
  m_dampState1 = First(damped);
  m_dampState3 = Second(damped);
  m_peakY1 = F(s.y1);
  m_peakY2 = F(s.y2);
}

}  // namespace vorbel
