// What the user asked `vorbel render` for, as the command line gave it, and how the tool
// refuses: one line for the user and an exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/exit_codes.h"

namespace vorbel {

struct RenderOptions {
  std::string output;
  std::vector<std::string> positionals;  // the output, and a MIDI file before or after it
  std::string midi;                      // a MIDI file to play
  std::string channels;                  // of the MIDI file, "1,2,10" or "1-4"; "" for all
  std::string tracks;                    // of the MIDI file; "" for all
  int voices = 0;                        // 0: the instrument's default
  std::string modulePath;
  std::string preset;
  bool listPresets = false;
  std::vector<std::string> sets;
  std::vector<std::string> impulses;
  std::vector<std::string> plucks;
  std::vector<std::string> notes;
  std::string score;
  std::string length;
  int rate = 44100;
  int block = 256;
  std::string format;     // empty: the file type's default (float; 24-bit PCM for FLAC)
  double quality = -1.0;  // lossy files, 0 to 10; below 0: not given
  bool normalize = false;
  double normalizePeak = 0.0;  // dBFS, when normalize is set
  std::string plot;
  uint32_t seed = 1;
  bool quiet = false;
};

// The output name that stands for standard output, and the score name for standard input.
inline constexpr const char* kStandardStream = "-";

// True for a name that ends in .mid, .midi, .smf or .kar (any case): a MIDI file to play
// when it stands among the positional words.
bool IsMidiFileName(const std::string& path);

// Sorts the positional words into the MIDI file and the output. Throws a usage Refusal for
// two outputs or two MIDI files.
void SortPositionals(RenderOptions& options);

// The voices of the instrument, of each MIDI channel: --voices, or the instrument's default.
int VoicesOf(const RenderOptions& options);

// Thrown for any refusal or failure: one line for the user, exit code 1 (kExitRefused)
// unless an interruption gives its own.
struct Refusal {
  std::string message;
  int exitCode = kExitRefused;
};

// The refusal of a render stopped by signal `signal`: exit code 128 plus its number.
inline Refusal Interrupted(int signal) {
  return Refusal{"interrupted; nothing written", 128 + signal};
}

// One number printed with a printf format, for messages ("%.2f s").
std::string Format(const char* format, double value);

}  // namespace vorbel
