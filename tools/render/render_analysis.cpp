/*
 * Captures a render's output for the picture and turns it, with the plan and options, into a
 * PlotInput. PictureCapture::Add feeds every block of both outputs into waveform envelopes. It
 * also keeps the samples of an analysis stretch: from the first non-silent sample for at most
 * eight seconds, cut at the next pitch step when the pitch comes in steps. DescribePicture, called
 * after the render, builds titles, note markers, the averaged spectrum and the harmonic series.
 * The PlotInput points at the capture's envelopes, so the capture must outlive it.
 */
#include "tools/render/render_analysis.h"

#include <algorithm>
#include <string>

#include "instrument/pitch.h"
#include "instrument/string_facts.h"
#include "instrument/tuning.h"
#include "tools/render/spectrum.h"

namespace vorbel {

namespace {

constexpr double kMaxAnalysisSeconds = 8.0;
constexpr size_t kPlotColumns = 1600;
constexpr size_t kCaptionLimit = 120;

// The pitches the string model's geometry gives: the whole string (the fundamental that
// "p.str" selects, half a period being the full length) and segment B alone (what sounds
// when the junction reflects).
struct StringPitches {
  double whole = 0.0;
  double segmentB = 0.0;
};

// The pitch the string sounds at with "p.str" at `pStr` and the other pins as they are at
// `sample`: the loop's resonance, or the nominal pitch when the loop has none.
double HeardFrequency(const Plan& plan, float pStr, int64_t sample) {
  const Resonance resonance =
      ResonanceAt(pStr, static_cast<float>(plan.sampleRate), plan.SettingsAt(sample));
  // A resonance frequency of 0 or less falls back to the nominal pitch.
  return resonance.frequency > 0.0 ? resonance.frequency : NominalFrequency(pStr);
}

StringPitches PitchesOf(float sampleRate, float pStr, float pPos, float fLpf) {
  const StringLengths lengths = ModelLengths(sampleRate, pStr, pPos, fLpf);
  const float full = lengths.full;
  const float lenB = lengths.segmentB;
  StringPitches pitches;
  // Half a period spans the full length, so f = rate / (2 * length); 100 samples at 44100 Hz give
  // 220.5 Hz.
  pitches.whole = sampleRate / (2.0 * full);
  // A segment B without positive length gives 0, which DescribePicture takes as no segment-B
  // series.
  pitches.segmentB = lenB > 0.0f ? sampleRate / (2.0 * lenB) : 0.0;
  return pitches;
}

std::string Seconds(const char* format, int64_t sample, double rate) {
  return Format(format, static_cast<double>(sample) / rate);
}

}  // namespace

PictureCapture::PictureCapture(const Plan& plan)
    : plan_(plan),
      waves_{WaveformEnvelope(plan.frames, kPlotColumns),
             WaveformEnvelope(plan.frames, kPlotColumns)},
      limit_(static_cast<int64_t>(kMaxAnalysisSeconds * plan.sampleRate)) {}

void PictureCapture::Add(const float* const out[2], size_t count, int64_t position) {
  const PinSource* pitchSource = plan_.pitchSource();
  for (size_t i = 0; i < count; ++i) {
    const int64_t sample = position + static_cast<int64_t>(i);
    // The stretch starts at the first sample where either output is non-zero and ends at the
    // render's end or the limit.
    if (start_ < 0 && (out[0][i] != 0.0f || out[1][i] != 0.0f)) {
      start_ = sample;
      end_ = std::min(plan_.frames, sample + limit_);
      const int64_t change = pitchSource ? pitchSource->NextChangeAfter(sample) : -1;
      // change > sample only when a later step exists (-1 otherwise), which also implies
      // pitchSource is non-null. The stretch is then cut there, holding one note.
      if (change > sample && pitchSource->IsSteps()) end_ = std::min(end_, change);
    }
    // Samples in [start_, end_) go to both channels, so both analysed buffers have equal length.
    if (start_ >= 0 && sample < end_) {
      analysed_[0].push_back(out[0][i]);
      analysed_[1].push_back(out[1][i]);
    }
  }
  // The envelopes get every sample, including the silence before the stretch.
  waves_[0].Add(out[0], count);
  waves_[1].Add(out[1], count);
}

PlotInput DescribePicture(const Plan& plan, const RenderOptions& options,
                          const PictureCapture& capture) {
  const double rate = plan.sampleRate;
  const std::vector<PinInfo>& pins = plan.instance->Pins();
  PlotInput input;
  std::string settings = plan.preset ? "preset " + plan.preset->name : "no preset";
  for (const std::string& set : options.sets) settings += ", " + set;
  if (!options.score.empty()) settings += ", score " + options.score;
  // Truncated to 117 characters plus "...", 120 in all.
  if (settings.size() > kCaptionLimit) settings = settings.substr(0, kCaptionLimit - 3) + "...";
  input.title = "vorbel: " + options.output;
  input.subtitle =
      Format("%.0f Hz", rate) + ", " + Seconds("%.2f s", plan.frames, rate) + ", " + settings;
  input.sampleRate = rate;
  input.waves[0] = &capture.wave(0);
  input.waves[1] = &capture.wave(1);
  input.channelNames[0] = pins[static_cast<size_t>(plan.out1)].name;
  input.channelNames[1] = pins[static_cast<size_t>(plan.out2)].name;
  for (const Excitation& e : plan.excitations) {
    // Only pitch-setting excitations get a marker, named after the pitch heard at their time.
    if (!e.setsPitch) continue;
    const int64_t at = e.time.Sample(rate);
    input.markers.emplace_back(e.time.Seconds(rate), NoteNameOf(HeardFrequency(plan, e.pitch, at)));
  }
  // Nothing but silence: no shading (analysisEnd stays 0), no spectrum and no harmonic marks.
  if (capture.start() < 0) {
    input.spectrumCaption = "no sound: nothing to analyse";
    return input;
  }

  const int64_t start = capture.start();
  const int64_t end = capture.end();
  input.analysisStart = static_cast<double>(start) / rate;
  input.analysisEnd = static_cast<double>(end) / rate;
  const size_t count = capture.analysed(0).size();
  input.segment = SegmentLengthFor(count, 4096, 65536);
  for (int ch = 0; ch < 2; ++ch) {
    input.spectra[ch] =
        AveragedMagnitudeSpectrum(capture.analysed(ch).data(), count, input.segment);
  }
  // The pin values at the stretch's start decide the marked pitches.
  const float pStr = plan.ValueAt("p.str", start);
  const StringPitches pitches = PitchesOf(
      static_cast<float>(rate), pStr, plan.ValueAt("p.pos", start), plan.ValueAt("f.lpf", start));
  const PinSource* pitchSource = plan.pitchSource();
  std::string caption =
      "spectrum of " + Seconds("%.2f", start, rate) + " to " + Seconds("%.2f s", end, rate);
  // A step source whose stretch ended before both the render's end and the limit was cut by a
  // step.
  if (pitchSource && pitchSource->IsSteps() && end < plan.frames && end - start < capture.limit()) {
    caption += " (the first note)";
  } else if (pitchSource && !pitchSource->IsConstant() && !pitchSource->IsSteps()) {
    caption += "; p.str moves, the marks show its value at " + Seconds("%.2f s", start, rate);
  }
  input.spectrumCaption = caption;
  const double heard = HeardFrequency(plan, pStr, start);
  input.series.push_back({heard,
                          "harmonics of p.str " + Format("%.4g", pStr) + ": " +
                              Format("%.2f Hz", heard) + " (" + NoteNameOf(heard) + ")",
                          true});
  // The secondary series appears only when f.pos is negative and segment B has a pitch.
  if (plan.ValueAt("f.pos", start) < 0.0f && pitches.segmentB > 0.0) {
    input.series.push_back({pitches.segmentB,
                            "segment B alone: " + Format("%.2f Hz", pitches.segmentB) + " (" +
                                NoteNameOf(pitches.segmentB) + ")",
                            false});
  }
  return input;
}

}  // namespace vorbel
