/*
 * Helpers for the render options: one number formatted for messages, the test for a MIDI file
 * name, the sorting of the positional words into at most one MIDI file and one output, and the
 * voice count with its default.
 */
#include "tools/render/render_options.h"

#include <cstdio>

#include "instrument/instrument.h"
#include "tools/common/file_name.h"

namespace vorbel {

std::string Format(const char* format, double value) {
  // snprintf cuts any longer text to 63 characters plus the terminating zero, so the buffer cannot
  // overrun.
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

bool IsMidiFileName(const std::string& path) {
  const std::string extension = LowerExtension(path);
  for (const char* midi : {"mid", "midi", "smf", "kar"}) {
    if (extension == midi) return true;
  }
  return false;
}

// Each word is sorted by its extension alone. With ["song.mid", "out.wav"] in either order, midi
// becomes song.mid and output becomes out.wav. A second word of either kind throws, and so does a
// .mid word after --midi has been given.
void SortPositionals(RenderOptions& options) {
  for (const std::string& word : options.positionals) {
    if (IsMidiFileName(word)) {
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

int VoicesOf(const RenderOptions& options) {
  return options.voices > 0 ? options.voices : kDefaultVoiceCount;
}

}  // namespace vorbel
