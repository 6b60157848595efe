// The analysis step of a render: what the picture shows. While the run goes, a capture
// keeps both waveforms' envelopes and the stretch whose spectrum is drawn; afterwards the
// capture and the plan become the picture's description: spectra, harmonic marks, notes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/render/plot.h"
#include "tools/render/render_plan.h"

namespace vorbel {

class PictureCapture {
 public:
  explicit PictureCapture(const Plan& plan);
  // Takes the next `count` samples of both outputs, which start at sample `position`.
  void Add(const float* const out[2], size_t count, int64_t position);

  const WaveformEnvelope& wave(int channel) const { return waves_[channel]; }
  // The analysed stretch: from the first sound on, until "p.str" next changes (a note) or
  // the analysis limit; start is -1 while all was silent.
  int64_t start() const { return start_; }
  int64_t end() const { return end_; }
  const std::vector<float>& analysed(int channel) const { return analysed_[channel]; }
  int64_t limit() const { return limit_; }

 private:
  const Plan& plan_;
  WaveformEnvelope waves_[2];
  int64_t limit_;
  int64_t start_ = -1;
  int64_t end_ = -1;
  std::vector<float> analysed_[2];
};

// The picture of a finished run: titles, waveforms, the spectrum of the analysed stretch
// with the harmonic series of the string's pitches, and the notes along the top.
PlotInput DescribePicture(const Plan& plan, const RenderOptions& options,
                          const PictureCapture& capture);

}  // namespace vorbel
