#include "instrument/pluck.h"

#include <algorithm>
#include <cmath>

namespace vorbel {

namespace {
constexpr double kMaxPluckLength = 1e6;  // far above any real rate's burst; keeps the cast defined
}  // namespace

size_t PluckLength(double sampleRate) {
  const double length = std::round(kPluckSeconds * sampleRate);
  if (!(length >= 1.0)) return 1;  // NaN too
  return static_cast<size_t>(std::min(length, kMaxPluckLength));
}

std::vector<float> PluckBurst(size_t length, double amplitude, uint32_t seed) {
  PluckNoise noise(seed, amplitude);
  std::vector<float> burst(length);
  for (float& sample : burst) sample = noise.Next();
  return burst;
}

}  // namespace vorbel
