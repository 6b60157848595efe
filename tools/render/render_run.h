// The run step of a render: the module driven block by block with the plan's streams and
// excitations; the blocks go through an output stage (gain, peaks, loudness, the picture's
// capture) into the audio file, straight away or, when the render is normalised, after the
// whole render has been held in a spool and its peak is known.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/render/audio_file.h"
#include "tools/render/render_analysis.h"
#include "tools/render/render_plan.h"

namespace vorbel {

// Takes `count` samples of both outputs, which start at frame `position`; false plus one
// line in *error when they cannot be kept.
using BlockSink =
    std::function<bool(const float* const out[2], size_t count, int64_t position, std::string*)>;

struct RunResult {
  double peak[2] = {0.0, 0.0};  // the largest magnitude of out1 and out2 as written
  double loudness = 0.0;        // integrated loudness in LUFS; -infinity below the gate
  double gain = 1.0;            // the normalising gain applied
  int64_t clipped = 0;          // samples beyond full scale in a PCM format
  double seconds = 0.0;         // wall-clock time of the run
};

// The last stage before the file: scales every sample by a gain (in double, rounded once),
// keeps each channel's peak and the integrated loudness, shows the blocks to the picture's
// capture and writes them interleaved.
class OutputStage {
 public:
  OutputStage(AudioFileWriter& writer, PictureCapture* capture, double sampleRate, double gain);
  ~OutputStage();
  OutputStage(const OutputStage&) = delete;
  OutputStage& operator=(const OutputStage&) = delete;

  bool Take(const float* const out[2], size_t count, int64_t position, std::string* error);
  // The peaks and loudness of everything taken so far.
  void Report(RunResult* result) const;

 private:
  AudioFileWriter& writer_;
  PictureCapture* capture_;
  double gain_;
  double peak_[2] = {0.0, 0.0};
  std::vector<float> scaled_[2];
  std::vector<float> interleaved_;
  struct Meter;
  std::unique_ptr<Meter> meter_;
};

// A whole render kept as raw floats in an unnamed temporary file (it leaves nothing behind,
// even when the program is killed), to be read back once its peak is known.
class Spool {
 public:
  // Null plus one line in *error when no temporary file can be made.
  static std::unique_ptr<Spool> Create(std::string* error);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  bool Take(const float* const out[2], size_t count, int64_t position, std::string* error);
  double peak() const { return peak_; }  // of both channels
  // Hands everything taken back, in blocks of `block` frames, to `sink`.
  bool Replay(size_t block, const BlockSink& sink, std::string* error);

 private:
  Spool() = default;
  std::FILE* file_ = nullptr;
  double peak_ = 0.0;
  std::vector<float> interleaved_;
};

// Opens the plan's instance and renders plan.frames frames in blocks of options.block into
// `sink`. Throws Refusal when an output is not a finite number, the sink fails or
// `interrupted` becomes non-zero (a signal's number). Returns the wall-clock seconds.
double RunRender(Plan& plan, const RenderOptions& options, const BlockSink& sink,
                 const std::atomic<int>& interrupted);

// The gain that brings a render whose peak is `peak` to `targetDbfs`; 1 for silence.
double NormalizingGain(double peak, double targetDbfs);

}  // namespace vorbel
