// The frequency of the strongest partial near an expected pitch: the peak of the
// Hann-windowed spectrum, searched on a grid of cents and refined by a parabola. For a
// ringing string, with a second or more of signal, it is far finer than a cent.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vorbel::testing {

// The windowed spectrum's magnitude at `hz`.
inline double Magnitude(const float* x, size_t n, double rate, double hz) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    re += window * x[i] * std::cos(w * i);
    im -= window * x[i] * std::sin(w * i);
  }
  return std::hypot(re, im);
}

inline double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// The peak within +-`spanCents` of `expectedHz`.
inline double PeakHz(const float* x, size_t n, double rate, double expectedHz,
                     double spanCents = 60.0) {
  const auto at = [&](double cents) {
    return Magnitude(x, n, rate, expectedHz * std::exp2(cents / 1200.0));
  };
  double centre = 0.0;
  for (double step : {4.0, 0.5, 0.05}) {
    const double span = step == 4.0 ? spanCents : step * 10.0;
    double best = centre, bestValue = -1.0;
    for (double c = centre - span; c <= centre + span + 1e-9; c += step) {
      const double value = at(c);
      if (value > bestValue) {
        bestValue = value;
        best = c;
      }
    }
    centre = best;
    if (step == 0.05) {
      const double left = at(best - step), right = at(best + step);
      const double denominator = left - 2.0 * bestValue + right;
      if (denominator < 0.0) centre = best + 0.5 * step * (left - right) / denominator;
    }
  }
  return expectedHz * std::exp2(centre / 1200.0);
}

// RMS over [from, from + length) seconds of `x`, in dB (at least -400).
inline double LevelDb(const std::vector<float>& x, double rate, double from, double length) {
  const size_t a = static_cast<size_t>(from * rate), n = static_cast<size_t>(length * rate);
  double sum = 0.0;
  for (size_t i = a; i < a + n && i < x.size(); ++i) sum += double{x[i]} * x[i];
  return std::max(-400.0, 10.0 * std::log10(sum / static_cast<double>(n)));
}

}  // namespace vorbel::testing
