#include "tools/render/render_command.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/exit_codes.h"
#include "instrument/pin_guide.h"
#include "tools/render/audio_file.h"
#include "tools/render/pending_file.h"
#include "tools/render/plot.h"
#include "instrument/presets.h"
#include "tools/render/render_analysis.h"
#include "tools/render/render_options.h"
#include "tools/render/render_plan.h"
#include "tools/render/render_run.h"

namespace vorbel {

namespace {

std::atomic<int> g_signal{0};

extern "C" void OnSignal(int signal) {
  if (g_signal.exchange(signal) != 0) {
    // A second interruption: give up at once, but leave no partial file behind.
    RemovePendingFilesNow();
    _exit(128 + signal);
  }
}

class SignalGuard {
 public:
  SignalGuard() {
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &action, &old_[i]);
      // A signal the caller chose to ignore (nohup, a background job) stays ignored.
      if (old_[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &old_[i], nullptr);
    }
  }
  ~SignalGuard() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[3]{};
};

std::string Decibels(double peak) {
  if (!(peak > 0.0)) return "silent";
  return Format("%+.1f dBFS", 20.0 * std::log10(peak));
}

void PrintPresets() {
  for (const Preset& preset : Presets()) {
    std::printf("%s: %s\n  ", preset.name.c_str(), preset.description.c_str());
    for (const PinSetting& setting : preset.settings) {
      std::printf(" %s=%g (%gV)", setting.pin.c_str(), static_cast<double>(setting.value),
                  static_cast<double>(setting.value) * kVoltsPerStreamValue);
    }
    std::printf("  (pluck level %g)\n", preset.pluckAmplitude);
  }
}

// The files of a render, under temporary names until Commit: nothing appears before the
// whole render has succeeded.
struct Outputs {
  std::unique_ptr<AudioFileWriter> audio;
  std::unique_ptr<PendingFile> picture;
};

Outputs OpenOutputs(const RenderOptions& options, const Plan& plan) {
  Outputs outputs;
  std::string error;
  outputs.audio = AudioFileWriter::Create(options.output, options.rate, 2, plan.file, &error);
  if (!outputs.audio) throw Refusal{error};
  if (!options.plot.empty()) {
    outputs.picture = PendingFile::Create(options.plot, &error);
    if (!outputs.picture) throw Refusal{error};
  }
  return outputs;
}

// Draws the picture (when asked for) and moves both files to their names.
void WriteOutputs(const PlotInput* picture, Outputs& outputs) {
  std::string error;
  if (picture != nullptr) {
    if (!DrawPlot(*picture, outputs.picture->tempPath(), &error) && g_signal == 0) {
      throw Refusal{error};
    }
    if (g_signal != 0) throw Refusal{"interrupted; nothing written", 128 + g_signal.load()};
  }
  if (!outputs.audio->Commit(&error)) throw Refusal{error};
  if (outputs.picture && !outputs.picture->Commit(&error)) throw Refusal{error};
}

// What the summary calls the file's format: "32-bit float", "24-bit PCM FLAC (FLAC's
// default)", "32-bit float RF64 (too long for WAV)".
std::string FileDescription(const AudioFileKind& kind) {
  std::string text = SampleFormatName(kind.format);
  if (kind.container == Container::kRf64) text += " RF64 (too long for WAV)";
  if (kind.formatDefaulted) {
    text += std::string(" ") + ContainerName(kind.container) + " (" +
            ContainerName(kind.container) + "'s default; --format pcm16 for 16-bit)";
  }
  return text;
}

// One line (on standard output, or standard error when the audio goes there), then
// warnings on standard error: clipping, a peak beyond full scale, silence and its likely
// cause. --quiet keeps the line and the notes back, never a warning.
void PrintSummary(const RenderOptions& options, const Plan& plan, const RunResult& result) {
  const std::vector<PinInfo>& pins = plan.instance->Pins();
  const double seconds = static_cast<double>(plan.frames) / plan.sampleRate;
  const bool plotting = !options.plot.empty();
  const bool toStandardOutput = options.output == kStandardStream;
  if (!options.quiet) {
    std::fprintf(
        toStandardOutput ? stderr : stdout,
        "%s: %.2f s, %d Hz, %s; peak %s %s, %s %s; %s real time%s%s\n",
        toStandardOutput ? "standard output" : options.output.c_str(), seconds, options.rate,
        FileDescription(plan.file).c_str(), pins[static_cast<size_t>(plan.out1)].name.c_str(),
        Decibels(result.peak[0]).c_str(), pins[static_cast<size_t>(plan.out2)].name.c_str(),
        Decibels(result.peak[1]).c_str(),
        result.seconds > 0.0 ? Format("%.0fx", seconds / result.seconds).c_str() : "fast",
        plotting ? "; plot " : "", plotting ? options.plot.c_str() : "");
    if (plan.excitationAdded) {
      std::fprintf(stderr, "vorbel: no excitation given: one pluck at 0 s\n");
    }
  }
  if (result.clipped > 0) {
    std::fprintf(stderr, "vorbel: warning: %lld samples clipped at full scale (%s)\n",
                 static_cast<long long>(result.clipped), SampleFormatName(plan.file.format));
  } else if (std::max(result.peak[0], result.peak[1]) > 1.0) {
    std::fprintf(stderr,
                 "vorbel: warning: the peak exceeds full scale; players may clip it (lower the "
                 "excitation's level)\n");
  }
  if (result.peak[0] == 0.0 && result.peak[1] == 0.0) {
    const int feed = plan.instance->PinIndex("feed");
    if (feed >= 0 && plan.sources.at(feed).IsConstant() && plan.ValueAt("feed", 0) == 0.0f) {
      std::fprintf(stderr,
                   "vorbel: warning: the render is silent: \"feed\" is 0; try --preset pluck or "
                   "--set feed=0.998\n");
    } else {
      std::fprintf(stderr, "vorbel: warning: the render is silent\n");
    }
  }
}

// A render in four steps: the options become a plan, the run writes the audio, the
// analysis describes the picture, and the outputs appear with a summary.
int Render(const RenderOptions& options) {
  if (options.listPresets) {
    PrintPresets();
    return 0;
  }
  if (options.output.empty()) {
    throw Refusal{"render needs an output file, e.g. vorbel render out.wav --preset pluck",
                  kExitUsage};
  }
  if (options.output == kStandardStream && isatty(STDOUT_FILENO) == 1) {
    throw Refusal{
        "standard output is a terminal: pipe the audio on (vorbel render - ... | sox - "
        "-d) or name a file"};
  }
  // From here on an interruption is caught, so that no temporary file outlives it.
  SignalGuard signals;
  // A reader that goes away early is reported as a failed write, not a silent death that
  // would leave the temporary file behind.
  if (options.output == kStandardStream) signal(SIGPIPE, SIG_IGN);
  Plan plan = MakePlan(options);
  // Before the run, so that a long render can be stopped at once.
  for (const std::string& warning : plan.warnings) {
    std::fprintf(stderr, "vorbel: warning: %s\n", warning.c_str());
  }
  Outputs outputs = OpenOutputs(options, plan);

  std::optional<PictureCapture> capture;
  if (outputs.picture) capture.emplace(plan);
  const RunResult result =
      RunRender(plan, options, *outputs.audio, capture ? &*capture : nullptr, g_signal);

  std::optional<PlotInput> picture;
  if (capture) picture = DescribePicture(plan, options, *capture);
  WriteOutputs(picture ? &*picture : nullptr, outputs);
  PrintSummary(options, plan, result);
  return 0;
}
}  // namespace

void AddRenderCommand(CLI::App& app, std::function<int()>& run) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command =
      app.add_subcommand("render", "Render the module to an audio file (out1 left, out2 right)");
  command->add_option("output", options->output,
                      "Audio file to write (.wav, .aiff or .flac; - writes a WAV stream to "
                      "standard output); written whole or not at all");
  command->add_option("--module", options->modulePath,
                      "Module library to load (default: vorbel.so beside this program)");
  command->add_option("--preset", options->preset, "Named settings: " + PresetNames());
  command->add_flag("--list-presets", options->listPresets, "Print the presets and exit");
  auto repeated = [&](const char* name, std::vector<std::string>& into, const char* help) {
    command->add_option(name, into, help)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  repeated("--set", options->sets,
           "NAME=VALUE holds an input pin at a value: a stream value (0.3), volts (3V), or on "
           "p.str a note (A2) or frequency (110Hz), played in tune; NAME=A..B ramps it over the "
           "render, NAME=FILE streams it from an audio file's first channel (repeatable)");
  repeated("--impulse", options->impulses, "TIME[:AMP] a unit impulse into \"in\" (repeatable)");
  repeated("--pluck", options->plucks,
           "TIME[:AMP] a short seeded noise burst into \"in\" (repeatable)");
  repeated("--note", options->notes,
           "TIME:PITCH[:AMP] a pluck that sets \"p.str\" to PITCH: a note (A2, C#3, Eb4) or "
           "frequency (110Hz), played in tune, or raw volts (3V) or a stream value (0.3) "
           "(repeatable)");
  command->add_option("--score", options->score,
                      "File of notes (- reads standard input), one per line: TIME PITCH [AMP]; "
                      "# at a line's start or after a space starts a comment");
  command->add_option("--seed", options->seed, "Seed of the plucks' noise (default 1)");
  command->add_option("--length", options->length,
                      "Length (4, 4s, 500ms, 22050smp; default: last excitation + 3 s, at "
                      "least 2 s)");
  command->add_option("--rate", options->rate, "Sample rate in Hz (default 44100)");
  command->add_option("--block", options->block, "Samples per process call (default 256)");
  command->add_option("--format", options->format,
                      "Sample format: float (default; FLAC: pcm24), pcm24 or pcm16 (clipped at "
                      "full scale)");
  command->add_option("--plot", options->plot,
                      "Also draw the waveforms and spectrum into this PNG file");
  command->add_flag("-q,--quiet", options->quiet,
                    "No summary, notes or progress bar; warnings and errors still appear");
  command->callback([&run, options] {
    run = [options] {
      try {
        return Render(*options);
      } catch (const Refusal& refusal) {
        std::fprintf(stderr, "vorbel: %s\n", refusal.message.c_str());
        return refusal.exitCode;
      }
    };
  });
}

}  // namespace vorbel
