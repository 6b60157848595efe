// A MIDI file as the render plays it: the channels and tracks chosen, each channel's
// messages at the sample where they fall, and what the listener should know beforehand.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "instrument/midi_file.h"

namespace vorbel {

// One channel message at its sample.
struct SongMessage {
  int64_t sample = 0;
  uint8_t bytes[3] = {0, 0, 0};
};

struct Song {
  std::string path;
  // By MIDI channel (0 to 15): its messages in time order; empty for channels not played.
  std::array<std::vector<SongMessage>, 16> channels;
  int64_t endSample = 0;            // the last message or end of track kept
  int notes = 0;                    // note-ons with a velocity, of the chosen channels and tracks
  std::vector<int> channelsPlayed;  // 1 to 16, those with notes
  std::vector<std::string> warnings;
};

// Which channels (1 to 16) and tracks (1 up) to play; empty lists play all.
struct SongSelection {
  std::vector<int> channels;
  std::vector<int> tracks;
};

// "1,2,10" or "1-4,10": numbers from `lowest` to `highest`, in any order, each once in the
// result. False plus one line in *error.
bool ParseNumberList(const std::string& text, int lowest, int highest, std::vector<int>* numbers,
                     std::string* error);

// The file's chosen messages at `sampleRate`. False plus one line in *error when nothing
// chosen plays a note, or a chosen track does not exist.
bool MakeSong(const MidiFile& file, const std::string& path, const SongSelection& selection,
              double sampleRate, Song* song, std::string* error);

// Leaves out the earliest note-ons of any channel's block of `blockFrames` that starts more
// notes than the instrument has `voices`: each would take a voice from a note begun within
// the same block, heard for less than a block, at the cost of clearing a voice. A hostile
// file of a million notes at one instant so plays in the time of a few. Returns how many
// were left out (and takes them from the song's count of notes).
int64_t ThinCrowdedBlocks(Song* song, int64_t blockFrames, int voices);

}  // namespace vorbel
