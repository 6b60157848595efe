// A pluck: a short burst of seeded white noise into the string's input "in". The same seed
// gives the same samples on every build (the generator is the standard Mersenne twister, the
// mapping to [-1, 1] is our own), so renders and players sound alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vorbel {

constexpr double kPluckSeconds = 0.004;  // long enough to excite, short enough to be a pluck

// The burst's length in samples at a rate: kPluckSeconds rounded, at least 1.
size_t PluckLength(double sampleRate);

// The burst sample by sample, for callers that cannot allocate (real-time players): each Next()
// is uniform noise in [-amplitude, amplitude].
class PluckNoise {
 public:
  PluckNoise(uint32_t seed, double amplitude) : generator_(seed), amplitude_(amplitude) {}
  float Next() {
    const double unit = static_cast<double>(generator_()) / 4294967295.0;
    return static_cast<float>((2.0 * unit - 1.0) * amplitude_);
  }

 private:
  std::mt19937 generator_;
  double amplitude_;
};

// The first `length` samples of PluckNoise(seed, amplitude).
std::vector<float> PluckBurst(size_t length, double amplitude, uint32_t seed);

}  // namespace vorbel
