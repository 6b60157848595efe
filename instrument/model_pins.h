// The string model's pins in the order the module describes them: what every player that
// drives an instance needs to hand it its streams.
#pragma once

namespace vorbel {

// Pin indexes: "in", the eleven controls, the two pickups.
enum ModelPin : int {
  kPinIn = 0,
  kPinPStr = 1,
  kPinPPos = 2,
  kPinFPos = 3,
  kPinIPos = 4,
  kPinOPos = 5,
  kPinFeed = 6,
  kPinFLpf = 7,
  kPinPeakF = 8,
  kPinPeakQ = 9,
  kPinPeakAmt = 10,
  kPinOPos2 = 11,
  kPinOut1 = 12,
  kPinOut2 = 13,
  kModelPinCount = 14,
};

inline constexpr int kPinFirstControl = kPinPStr;
inline constexpr int kModelControlCount = 11;
inline constexpr int kModelInputCount = kPinOut1;  // "in" and the controls

// The names the module gives its pins, in pin order.
inline constexpr const char* kModelPinNames[kModelPinCount] = {
    "in",    "p.str",  "p.pos",  "f.pos",    "i.pos",  "o.pos", "feed",
    "f.lpf", "peak.f", "peak.q", "peak.amt", "o.pos2", "out1",  "out2"};

}  // namespace vorbel
