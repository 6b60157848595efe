// What the user asked `vorbel render` for, as the command line gave it, and how the tool
// refuses: one line for the user and an exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorbel {

struct RenderOptions {
  std::string output;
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
  std::string format = "float";
  std::string plot;
  uint32_t seed = 1;
};

// Thrown for any refusal or failure: one line for the user, exit code 1 unless an
// interruption gives its own.
struct Refusal {
  std::string message;
  int exitCode = 1;
};

// One number printed with a printf format, for messages ("%.2f s").
std::string Format(const char* format, double value);

}  // namespace vorbel
