// Standard MIDI Files (format 0, 1 and 2) read into the channel messages a player needs,
// each at its time in seconds through the file's tempo map.
//
// The reader is our own rather than a packaged one: the two Debian offers (libsmf 1.3,
// portSMF) both crash on malformed files within a minute of fuzzing (an assertion on a
// track longer than the file, a null read on an empty meta event) and one takes minutes
// over a million notes. This one checks every length against the bytes that are left,
// bounds the events, the time and the tracks it takes, and says what it skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorbel {

// One channel message: note-off (0x8n), note-on (0x9n), key pressure (0xAn), controller
// (0xBn), program (0xCn), channel pressure (0xDn) or pitch bend (0xEn).
struct MidiEvent {
  double seconds = 0.0;  // from the start of the file
  uint8_t status = 0;    // with the channel, 0 to 15, in the low four bits
  uint8_t data1 = 0;
  uint8_t data2 = 0;   // 0 for the one-byte messages
  uint16_t track = 0;  // from 0, in the file's order

  int channel() const { return status & 0x0F; }
  int kind() const { return status & 0xF0; }
};

struct MidiFile {
  int format = 0;
  int tracksDeclared = 0;  // as the header says
  int tracksRead = 0;
  std::vector<std::string> trackNames;  // by track; "" where a track has no name
  std::vector<MidiEvent> events;        // every track's, by time (ties in file order)
  double endSeconds = 0.0;              // the latest event or end of track kept
  std::vector<std::string> warnings;    // what was skipped or repaired, one line each
};

// What a reader takes at most; past these a file is cut or refused, with a warning or an
// error, never read without end.
struct MidiLimits {
  double seconds = 3600.0;    // events later than this are left out
  size_t events = 4'000'000;  // channel messages; a file with more is refused
  size_t tracks = 1024;       // tracks past this are left out
  size_t bytes = 256u << 20;  // a larger file is refused
};

// The magic at the start of every Standard MIDI File.
bool LooksLikeMidiFile(const uint8_t* data, size_t size);

// Reads a file held in memory. False plus one line in *error when it is not a MIDI file or
// nothing of it can be played; damage after a good start (a truncated track, a data byte
// without a status, a zero tempo) leaves what came before and adds a warning.
bool ParseMidiFile(const uint8_t* data, size_t size, const MidiLimits& limits, MidiFile* file,
                   std::string* error);

// Reads the file at `path` ("name: why" in *error).
bool ReadMidiFile(const std::string& path, const MidiLimits& limits, MidiFile* file,
                  std::string* error);

}  // namespace vorbel
