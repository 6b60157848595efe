// libFuzzer target: any bytes as a MIDI file. Besides crashes and sanitizer reports it
// fails when what the reader returns breaks its promises: events out of time order, a
// time that is not finite or lies past the limit, a status or data byte out of range, or
// more events than the limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "instrument/midi_file.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_midi_file: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorbel::MidiLimits limits;
  limits.events = 100000;  // small enough to reach within a short run
  limits.seconds = 600.0;
  vorbel::MidiFile file;
  std::string error;
  if (!vorbel::ParseMidiFile(data, size, limits, &file, &error)) {
    if (error.empty()) Fail("refused without a reason");
    return 0;
  }
  if (file.events.size() > limits.events) Fail("more events than the limit");
  if (!(file.endSeconds >= 0.0 && file.endSeconds <= limits.seconds)) Fail("end out of range");
  double previous = 0.0;
  for (const vorbel::MidiEvent& e : file.events) {
    if (!std::isfinite(e.seconds) || e.seconds < previous || e.seconds > file.endSeconds) {
      Fail("event time out of order or range");
    }
    previous = e.seconds;
    if (e.status < 0x80 || e.status >= 0xF0 || e.data1 >= 0x80 || e.data2 >= 0x80) {
      Fail("status or data byte out of range");
    }
    if (e.track >= static_cast<unsigned>(file.tracksRead)) Fail("track out of range");
  }
  if (file.trackNames.size() != static_cast<size_t>(file.tracksRead)) Fail("track names");
  return 0;
}
