// The run step of a render: the module driven block by block with the plan's streams and
// excitations, both outputs written to the audio file as they come.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/render/audio_file.h"
#include "tools/render/render_analysis.h"
#include "tools/render/render_plan.h"

namespace vorbel {

struct RunResult {
  double peak[2] = {0.0, 0.0};  // the largest magnitude of out1 and out2
  int64_t clipped = 0;          // samples beyond full scale in a PCM format
  double seconds = 0.0;         // wall-clock time of the run
};

// Opens the plan's instance and renders plan.frames frames in blocks of options.block
// into `writer`, handing every block to `capture` when one is given. Throws Refusal when
// an output is not a finite number, the writer fails or `interrupted` becomes non-zero (a
// signal's number).
RunResult RunRender(Plan& plan, const RenderOptions& options, AudioFileWriter& writer,
                    PictureCapture* capture, const std::atomic<int>& interrupted);

}  // namespace vorbel
