// The tracking step: the six delays at which the sample loop reads its tap groups, from
// "p.str", "p.pos", "f.lpf", "i.pos", "o.pos" and "o.pos2", each updated only when its
// watched input moves. Pure arithmetic on a plain state, apart from the frame: the module
// keeps the same values as members of its own and hands them in and out.
#pragma once

#include <cstdint>

#include "module/lanes.h"
#include "module/string_dsp.h"

namespace vorbel {

struct Tracking {
  float lenA, lenB, exciteToJunction, exciteToEndB, pickup2Delay, pickup1Delay;
  float fracLenA, fracLenB, fracExciteToJunction, fracExciteToEndB, fracPickup2, fracPickup1;
  float lastPStr, lastPPos, lastIPos, lastOPos;
  int32_t intLenA, intLenB, intExciteToJunction, intExciteToEndB, intPickup2, intPickup1;
};

// What an update ran, as a set of these bits.
enum TrackingMoves : uint32_t {
  kLengthsMoved = 1,     // the length update, and with it the excitation
  kExcitationMoved = 2,  // the excitation update alone
  kPickupsMoved = 4,
};

// SplitDelay of two lengths at once, in two lanes. The conversion to int32 gives INT32_MIN
// for NaN and lengths outside the int32 range, as TruncateToInt does; the fractions are the
// same double differences, rounded to float.
struct DelayPairs {
  DelayPair first, second;
};

[[gnu::always_inline]] inline DelayPairs SplitDelays(float x0, float x1) {
  const F32x4 x = MakeF32(x0, x1);
  const I32x4 whole = TruncateToI32(x);
  const F32x4 fraction = ToF32(ToF64(x) - ToF64(whole));
  return {{First(whole), First(fraction)}, {Second(whole), Second(fraction)}};
}

[[gnu::always_inline]] inline void UpdateExcitation(Tracking& t, float iPos) {
  const double lenB = static_cast<double>(t.lenB);
  float toEndB =
      static_cast<float>((static_cast<double>(t.lenA) + lenB) * static_cast<double>(iPos));
  // Upper bound first, so a segment B shorter than 2 samples ends at 1.
  if (!(lenB - 1.0 >= static_cast<double>(toEndB))) toEndB = static_cast<float>(lenB - 1.0);
  if (!(toEndB >= 1.0f)) toEndB = 1.0f;
  t.exciteToEndB = toEndB;
  t.exciteToJunction = static_cast<float>(lenB - static_cast<double>(toEndB));
  const DelayPairs d = SplitDelays(t.exciteToJunction, t.exciteToEndB);
  t.intExciteToJunction = d.first.whole;
  t.fracExciteToJunction = d.first.fraction;
  t.intExciteToEndB = d.second.whole;
  t.fracExciteToEndB = d.second.fraction;
}

// `lengths` holds LengthsOf for these "p.str" and "p.pos" values and the sample's "f.lpf".
[[gnu::always_inline]] inline void UpdateLengths(Tracking& t, float pStr, float pPos,
                                                 const StringLengths& lengths, float iPos) {
  t.lastPStr = pStr;
  t.lastPPos = pPos;
  // Segment A is always at least one sample.
  t.lenB = lengths.segmentB;
  t.lenA = static_cast<float>(static_cast<double>(lengths.full) - static_cast<double>(t.lenB));
  const DelayPairs d = SplitDelays(t.lenA, t.lenB);
  t.intLenA = d.first.whole;
  t.fracLenA = d.first.fraction;
  t.intLenB = d.second.whole;
  t.fracLenB = d.second.fraction;
  // The excitation follows every length change, moved or not.
  t.lastIPos = iPos;
  UpdateExcitation(t, iPos);
}

[[gnu::always_inline]] inline void UpdatePickups(Tracking& t, float oPos, float oPos2) {
  t.lastOPos = oPos;
  const double total = static_cast<double>(
      static_cast<float>(static_cast<double>(t.lenA) + static_cast<double>(t.lenB)));
  float pickup1 = static_cast<float>(static_cast<double>(oPos) * total);
  // Lower bound first, so a string shorter than 2 samples ends at T - 1.
  if (!(pickup1 >= 1.0f)) pickup1 = 1.0f;
  if (!(total - 1.0 >= static_cast<double>(pickup1))) pickup1 = static_cast<float>(total - 1.0);
  t.pickup1Delay = pickup1;
  // Pickup 2 has no upper bound; its position is reduced into the line.
  float pickup2 = static_cast<float>(static_cast<double>(oPos2) * total);
  if (!(pickup2 >= 1.0f)) pickup2 = 1.0f;
  t.pickup2Delay = pickup2;
  const DelayPairs d = SplitDelays(t.pickup2Delay, t.pickup1Delay);
  t.intPickup2 = d.first.whole;
  t.fracPickup2 = d.first.fraction;
  t.intPickup1 = d.second.whole;
  t.fracPickup1 = d.second.fraction;
}

// The tracking step of one sample: each update runs when its watched input moved. `lengths`
// gives LengthsOf for the sample's "p.str", "p.pos" and "f.lpf", asked only when either of
// the first two moved.
template <class Lengths>
[[gnu::always_inline]] inline uint32_t ApplyTracking(Tracking& t, float pStr, float pPos,
                                                     float iPos, float oPos, float oPos2,
                                                     const Lengths& lengths) {
  uint32_t moved = 0;
  if (Changed(pStr, t.lastPStr) || Changed(pPos, t.lastPPos)) {
    UpdateLengths(t, pStr, pPos, lengths(), iPos);
    moved |= kLengthsMoved;
  } else if (Changed(iPos, t.lastIPos)) {
    t.lastIPos = iPos;
    UpdateExcitation(t, iPos);
    moved |= kExcitationMoved;
  }
  if (Changed(oPos, t.lastOPos)) {
    UpdatePickups(t, oPos, oPos2);
    moved |= kPickupsMoved;
  }
  return moved;
}

}  // namespace vorbel
