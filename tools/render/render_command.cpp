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

#include "instrument/instrument.h"
#include "instrument/pin_guide.h"
#include "instrument/presets.h"
#include "tools/common/exit_codes.h"
#include "tools/render/audio_file.h"
#include "tools/render/pending_file.h"
#include "tools/render/plot.h"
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

// The integrated loudness (EBU R128); a render too quiet or short for its gate has none.
std::string Loudness(double lufs) {
  if (!std::isfinite(lufs)) return "loudness below the gate";
  return Format("loudness %.1f LUFS", lufs);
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
    if (g_signal != 0) throw Interrupted(g_signal.load());
  }
  if (!outputs.audio->Commit(&error)) throw Refusal{error};
  if (outputs.picture && !outputs.picture->Commit(&error)) throw Refusal{error};
}

// What the summary calls the file's format: "32-bit float", "24-bit PCM FLAC (FLAC's
// default)", "32-bit float RF64 (too long for WAV)", "MP3, quality 6 of 10".
std::string FileDescription(const AudioFileKind& kind) {
  if (IsLossy(kind.container)) {
    return std::string(ContainerName(kind.container)) + ", quality " + Format("%g", kind.quality) +
           " of " + Format("%g", kBestQuality);
  }
  std::string text = SampleFormatName(kind.format);
  if (kind.container == Container::kRf64) text += " RF64 (too long for WAV)";
  if (kind.formatDefaulted) {
    text += std::string(" ") + ContainerName(kind.container) + " (" +
            ContainerName(kind.container) + "'s default; --format pcm16 for 16-bit)";
  }
  return text;
}

// Which settings the render started from: "preset pluck (the default for notes)",
// "preset resonant", "the module's own defaults".
std::string PresetDescription(const Plan& plan) {
  if (plan.preset == nullptr) return "the module's own defaults";
  return "preset " + plan.preset->name + (plan.presetDefaulted ? " (the default for notes)" : "");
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
        "%s: %.2f s, %d Hz, %s; peak %s %s, %s %s; %s%s; %s; %s real time%s%s\n",
        toStandardOutput ? "standard output" : options.output.c_str(), seconds, options.rate,
        FileDescription(plan.file).c_str(), pins[static_cast<size_t>(plan.out1)].name.c_str(),
        Decibels(result.peak[0]).c_str(), pins[static_cast<size_t>(plan.out2)].name.c_str(),
        Decibels(result.peak[1]).c_str(), Loudness(result.loudness).c_str(),
        options.normalize && result.gain != 1.0
            ? (", normalised by " + Format("%+.1f dB", 20.0 * std::log10(result.gain))).c_str()
            : "",
        PresetDescription(plan).c_str(),
        result.seconds > 0.0 ? Format("%.0fx", seconds / result.seconds).c_str() : "fast",
        plotting ? "; plot " : "", plotting ? options.plot.c_str() : "");
    if (plan.excitationAdded) {
      std::fprintf(stderr, "vorbel: no excitation given: one pluck at 0 s\n");
    }
    if (plan.song) {
      std::string channels;
      for (int c : plan.song->channelsPlayed) {
        channels += (channels.empty() ? "" : ", ") + std::to_string(c);
      }
      std::fprintf(stderr, "vorbel: %s: %d notes on %s %s, %d voices each\n",
                   plan.song->path.c_str(), plan.song->notes,
                   plan.song->channelsPlayed.size() == 1 ? "channel" : "channels", channels.c_str(),
                   VoicesOf(options));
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
  if (result.peak[0] == 0.0 && result.peak[1] == 0.0 && options.normalize) {
    std::fprintf(stderr, "vorbel: warning: nothing to normalise: the render is silent\n");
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

// The sink that hands each block on to `target`, an output stage or a spool; with
// `watchSignals`, one that first stops at an interruption, for a replay, which has no run
// of its own to watch for one.
template <typename Target>
BlockSink SinkInto(Target& target, bool watchSignals = false) {
  return [&target, watchSignals](const float* const out[2], size_t count, int64_t position,
                                 std::string* error) {
    if (watchSignals && g_signal != 0) throw Interrupted(g_signal.load());
    return target.Take(out, count, position, error);
  };
}

// The run into the file: straight through, or, to normalise, into a spool first and then
// through the gain its peak asks for.
RunResult RunToFile(Plan& plan, const RenderOptions& options, AudioFileWriter& audio,
                    PictureCapture* capture) {
  std::string error;
  std::unique_ptr<Spool> spool;
  if (options.normalize) {
    spool = Spool::Create(&error);
    if (!spool) throw Refusal{error};
  }
  std::optional<OutputStage> stage;
  if (!spool) stage.emplace(audio, capture, plan.sampleRate, 1.0);
  RunResult result;
  result.seconds = RunRender(plan, options, spool ? SinkInto(*spool) : SinkInto(*stage), g_signal);
  if (spool) {
    stage.emplace(audio, capture, plan.sampleRate,
                  NormalizingGain(spool->peak(), options.normalizePeak));
    if (!spool->Replay(static_cast<size_t>(options.block), SinkInto(*stage, true), &error)) {
      throw Refusal{error};
    }
  }
  stage->Report(&result);
  return result;
}

// A render in four steps: the options become a plan, the run writes the audio, the
// analysis describes the picture, and the outputs appear with a summary.
int Render(const RenderOptions& options) {
  if (options.listPresets) {
    PrintPresets();
    return 0;
  }
  if (options.output.empty()) {
    throw Refusal{"render needs an output file, e.g. vorbel render --note 0:A2 out.wav",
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
  const RunResult result = RunToFile(plan, options, *outputs.audio, capture ? &*capture : nullptr);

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
  command
      ->add_option("output", options->positionals,
                   "Audio file to write (.wav, .aiff, .flac, .mp3, .ogg or .opus; - writes a "
                   "WAV stream to standard output), written whole or not at all; a MIDI file "
                   "(.mid) before or after it is played")
      ->expected(1, 2);  // at least one, or the parser lets no word after -- reach it
  command->add_option("--module", options->modulePath,
                      "Module library to load (default: vorbel.so beside this program)");
  command->add_option("--preset", options->preset,
                      "Named settings: " + PresetNames() +
                          " (the module's own defaults); notes, scores and MIDI files take " +
                          kNotesPreset + " unless one is named");
  command->add_flag("--list-presets", options->listPresets, "Print the presets and exit");
  // One value each time the option is given, so that the output and other options may
  // follow it (`--note 0:A2 out.wav`): a list option would otherwise take every word up to
  // the next option as one more value.
  auto repeated = [&](const char* name, std::vector<std::string>& into, const char* help) {
    command->add_option(name, into, help)
        ->expected(1)
        ->allow_extra_args(false)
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
           "TIME:PITCH[:AMP] a note on the instrument, a voice of its own: a note (A2, C#3, Eb4) "
           "or frequency (110Hz), played in tune, or raw volts (3V) or a stream value (0.3) for "
           "its string's \"p.str\" (repeatable)");
  command->add_option("--score", options->score,
                      "File of notes (- reads standard input), one per line: TIME PITCH [AMP]; "
                      "# at a line's start or after a space starts a comment");
  command->add_option("--midi", options->midi,
                      "MIDI file to play through the instrument, every channel with its own "
                      "voices (also given as a .mid word beside the output)");
  command->add_option("--channels", options->channels,
                      "The MIDI file's channels to play: 1,2,10 or 1-4 (default: all)");
  command->add_option("--tracks", options->tracks,
                      "The MIDI file's tracks to play, from 1: 2,3 or 2-5 (default: all)");
  command
      ->add_option("--voices", options->voices,
                   "Voices of the instrument, of each MIDI channel (default " +
                       std::to_string(kDefaultVoiceCount) + ")")
      ->check(CLI::Range(1, kMaxVoiceCount));
  command->add_option("--seed", options->seed, "Seed of the plucks' noise (default 1)");
  command->add_option("--length", options->length,
                      "Length (4, 4s, 500ms, 22050smp; default: last excitation + 3 s, at "
                      "least 2 s)");
  command->add_option("--rate", options->rate, "Sample rate in Hz (default 44100)");
  command->add_option("--block", options->block, "Samples per process call (default 256)");
  command->add_option("--format", options->format,
                      "Sample format of .wav, .aiff and .flac: float (default; FLAC: pcm24), "
                      "pcm24 or pcm16 (clipped at full scale)");
  command
      ->add_option("--quality", options->quality,
                   "Quality of .mp3, .ogg and .opus: 0 (smallest file) to 10 (best sound; "
                   "default 6)")
      ->check(CLI::Range(0.0, kBestQuality));
  CLI::Option* normalize =
      command
          ->add_option("--normalize", options->normalizePeak,
                       "PEAK in dBFS (-1, -0.5): scale the whole render so that its highest "
                       "sample reaches it")
          ->check(CLI::Range(-120.0, 0.0));
  command->add_option("--plot", options->plot,
                      "Also draw the waveforms and spectrum into this PNG file");
  command->add_flag("-q,--quiet", options->quiet,
                    "No summary, notes or progress bar; warnings and errors still appear");
  command->callback([&run, options, normalize] {
    options->normalize = normalize->count() > 0;
    run = [options] {
      try {
        SortPositionals(*options);
        return Render(*options);
      } catch (const Refusal& refusal) {
        std::fprintf(stderr, "vorbel: %s\n", refusal.message.c_str());
        return refusal.exitCode;
      }
    };
  });
}

}  // namespace vorbel
