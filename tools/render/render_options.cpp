#include "tools/render/render_options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vorbel {

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

bool IsMidiFileName(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* extension : {".mid", ".midi", ".smf", ".kar"}) {
    if (lower.ends_with(extension)) return true;
  }
  return false;
}

void SortPositionals(RenderOptions& options) {
  for (const std::string& word : options.positionals) {
    if (IsMidiFileName(word) && word != kStandardStream) {
      if (!options.midi.empty()) {
        throw Refusal{"two MIDI files ('" + options.midi + "' and '" + word +
                          "'): render plays one at a time",
                      kExitUsage};
      }
      options.midi = word;
    } else {
      if (!options.output.empty()) {
        throw Refusal{
            "two outputs ('" + options.output + "' and '" + word + "'): render writes one file",
            kExitUsage};
      }
      options.output = word;
    }
  }
}

}  // namespace vorbel
