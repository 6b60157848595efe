/*
 * Computes magnitude spectra with FFTW. SegmentLengthFor picks a power-of-two segment length, and
 * AveragedMagnitudeSpectrum windows the segments, transforms them, averages their power and scales
 * the result to amplitudes.
 */
#include "tools/render/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace vorbel {

namespace {

// Memory from fftw_alloc_* must go back through fftw_free, and the two overloads let unique_ptr
// hold both buffer types.
struct FftwDeleter {
  void operator()(double* p) const { fftw_free(p); }
  void operator()(fftw_complex* p) const { fftw_free(p); }
};

}  // namespace

// Doubles from the minimum while the doubled length fits both count and maximum: count 5000 with
// limits 1024 and 4096 gives 4096, and a count below the minimum still gives the minimum.
size_t SegmentLengthFor(size_t count, size_t minimum, size_t maximum) {
  size_t length = minimum;
  while (length * 2 <= count && length * 2 <= maximum) length *= 2;
  return length;
}

std::vector<double> AveragedMagnitudeSpectrum(const float* samples, size_t count, size_t segment) {
  const size_t bins = segment / 2 + 1;
  std::unique_ptr<double, FftwDeleter> input(fftw_alloc_real(segment));
  std::unique_ptr<fftw_complex, FftwDeleter> output(fftw_alloc_complex(bins));
  // FFTW_ESTIMATE planning leaves the arrays untouched, so the plan can be made before the input
  // is filled.
  fftw_plan plan =
      fftw_plan_dft_r2c_1d(static_cast<int>(segment), input.get(), output.get(), FFTW_ESTIMATE);

  std::vector<double> window(segment);
  double windowSum = 0.0;
  for (size_t i = 0; i < segment; ++i) {
    // This periodic Hann window divides by segment, not segment - 1.
    window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                     static_cast<double>(segment));
    windowSum += window[i];
  }

  std::vector<double> power(bins, 0.0);
  size_t segments = 0;
  const size_t hop = segment / 2;
  // The loop always runs at least once, so short or empty input still gives one zero-padded
  // segment and segments never reaches zero.
  for (size_t start = 0;; start += hop) {
    for (size_t i = 0; i < segment; ++i) {
      const size_t at = start + i;
      input.get()[i] = at < count ? static_cast<double>(samples[at]) * window[i] : 0.0;
    }
    fftw_execute(plan);
    for (size_t k = 0; k < bins; ++k) {
      const double re = output.get()[k][0];
      const double im = output.get()[k][1];
      power[k] += re * re + im * im;
    }
    ++segments;
    // Stops after the first segment that reaches the end: count 5000 with segment 4096 takes
    // starts 0 and 2048, two segments.
    if (start + segment >= count) break;
  }
  fftw_destroy_plan(plan);

  // A sine of amplitude 1 gives a peak of windowSum / 2 in the transform.
  const double scale = 2.0 / windowSum;
  // The square root of the mean power over segments gives an RMS magnitude per bin, which is then
  // scaled.
  for (double& value : power) value = std::sqrt(value / static_cast<double>(segments)) * scale;
  return power;
}

}  // namespace vorbel
