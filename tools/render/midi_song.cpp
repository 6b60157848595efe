/*
 * Turns a parsed MIDI file into what the render plays: each chosen channel's messages at their
 * sample positions, a note count, the channels heard and warnings. ParseNumberList reads the
 * channel and track lists that make up a SongSelection. MakeSong uses that selection to filter the
 * file's events into a Song. ThinCrowdedBlocks then works on a finished Song. It relies on each
 * channel's messages being in time order, so that one block's messages form a single run.
 */
#include "tools/render/midi_song.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorbel {

namespace {

constexpr int kChannelCount = 16;

// A whole number of `text` from `at`, advancing it; false when there is none.
bool ReadNumber(const std::string& text, size_t* at, long* value) {
  // Demanding a digit first refuses signs and spaces, which strtol would take. When *at is the
  // text's size, start points at the terminating zero and the read fails.
  const char* start = text.c_str() + *at;
  if (*start < '0' || *start > '9') return false;
  char* end = nullptr;
  *value = std::strtol(start, &end, 10);
  *at += static_cast<size_t>(end - start);
  return true;
}

}  // namespace

// Parsing "4-2,3" reads 2 to 4 and then 3, giving 2,3,4,3, which is sorted and deduplicated to
// 2,3,4. "3-1" fails on from > to. Empty text, "1," and "1-" all fail because a number is missing.
bool ParseNumberList(const std::string& text, int lowest, int highest, std::vector<int>* numbers,
                     std::string* error) {
  numbers->clear();
  const std::string expected = "' is not a list like 1,2,10 or 1-4 of numbers from " +
                               std::to_string(lowest) + " to " + std::to_string(highest);
  size_t at = 0;
  while (true) {
    long from = 0;
    long to = 0;
    if (!ReadNumber(text, &at, &from)) break;
    to = from;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!ReadNumber(text, &at, &to)) break;
    }
    // Checking only from against lowest and to against highest covers the whole range, since from
    // <= to.
    if (from < lowest || to > highest || from > to) {
      *error = "'" + text + expected;
      return false;
    }
    for (long n = from; n <= to; ++n) numbers->push_back(static_cast<int>(n));
    if (at == text.size()) {
      std::sort(numbers->begin(), numbers->end());
      numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
      return true;
    }
    if (text[at] != ',') break;
    ++at;
  }
  *error = "'" + text + expected;
  return false;
}

// Clears *song first, so on failure it holds only partial data.
bool MakeSong(const MidiFile& file, const std::string& path, const SongSelection& selection,
              double sampleRate, Song* song, std::string* error) {
  *song = Song{};
  song->path = path;
  for (const std::string& warning : file.warnings) song->warnings.push_back(path + ": " + warning);
  for (int track : selection.tracks) {
    if (track > file.tracksRead) {
      *error = "--tracks: '" + path + "' has " + std::to_string(file.tracksRead) +
               (file.tracksRead == 1 ? " track" : " tracks") + ", no track " +
               std::to_string(track);
      return false;
    }
  }
  auto chosen = [](const std::vector<int>& list, int number) {
    return list.empty() || std::find(list.begin(), list.end(), number) != list.end();
  };
  bool notesElsewhere = false;
  std::vector<int> channelsWithNotes;
  for (const MidiEvent& event : file.events) {
    // A note-on of velocity 0 acts as a note-off in MIDI, so it starts no note.
    const bool isNote = event.kind() == 0x90 && event.data2 > 0;
    if (!chosen(selection.tracks, event.track + 1) ||
        !chosen(selection.channels, event.channel() + 1)) {
      // Tells the error below whether the file has notes at all, or only outside the selection.
      notesElsewhere = notesElsewhere || isNote;
      continue;
    }
    SongMessage message;
    // The nearest sample; times past the reader's limit never reach here.
    message.sample = static_cast<int64_t>(std::llround(event.seconds * sampleRate));
    message.bytes[0] = event.status;
    message.bytes[1] = event.data1;
    message.bytes[2] = event.data2;
    // Every message of a chosen channel is kept for now, controllers included. Whether the channel
    // has notes is known only after all events are seen.
    song->channels[static_cast<size_t>(event.channel())].push_back(message);
    if (isNote) {
      ++song->notes;
      if (std::find(channelsWithNotes.begin(), channelsWithNotes.end(), event.channel() + 1) ==
          channelsWithNotes.end()) {
        channelsWithNotes.push_back(event.channel() + 1);
      }
    }
  }
  song->endSample = static_cast<int64_t>(std::llround(file.endSeconds * sampleRate));
  if (song->notes == 0) {
    *error = "MIDI file '" + path + "' holds no notes" +
             (notesElsewhere ? " on the chosen channels and tracks" : "");
    return false;
  }
  // Channels that play nothing keep no messages: they need no instrument.
  for (int channel = 0; channel < kChannelCount; ++channel) {
    if (std::find(channelsWithNotes.begin(), channelsWithNotes.end(), channel + 1) ==
        channelsWithNotes.end()) {
      song->channels[static_cast<size_t>(channel)].clear();
    }
  }
  // channelsWithNotes was filled in order of each channel's first note, so it is sorted here for
  // channelsPlayed.
  std::sort(channelsWithNotes.begin(), channelsWithNotes.end());
  // The drum warning appears only when the channels were not picked by hand.
  if (std::find(channelsWithNotes.begin(), channelsWithNotes.end(), 10) !=
          channelsWithNotes.end() &&
      selection.channels.empty()) {
    song->warnings.push_back(path +
                             ": channel 10 holds drums in General MIDI files; they play as "
                             "plucked strings (leave them out with --channels)");
  }
  song->channelsPlayed = channelsWithNotes;
  return true;
}

// blockFrames must be positive. With blockFrames 256, samples 0 to 255 make block 0. If 4 voices
// meet 6 note-ons there, excess is 2. The first two note-ons are dropped and every other message,
// note-offs included, is kept.
int64_t ThinCrowdedBlocks(Song* song, int64_t blockFrames, int voices) {
  int64_t dropped = 0;
  auto isNoteOn = [](const SongMessage& m) {
    return (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0;
  };
  for (std::vector<SongMessage>& messages : song->channels) {
    std::vector<SongMessage> kept;
    size_t begin = 0;
    while (begin < messages.size()) {
      // One block's messages: [begin, end).
      const int64_t blockIndex = messages[begin].sample / blockFrames;
      size_t end = begin;
      int64_t notes = 0;
      while (end < messages.size() && messages[end].sample / blockFrames == blockIndex) {
        notes += isNoteOn(messages[end]) ? 1 : 0;
        ++end;
      }
      int64_t excess = std::max<int64_t>(notes - voices, 0);
      dropped += excess;
      for (size_t i = begin; i < end; ++i) {
        if (excess > 0 && isNoteOn(messages[i])) {
          --excess;
          continue;
        }
        kept.push_back(messages[i]);
      }
      begin = end;
    }
    messages = std::move(kept);
  }
  // Keeps the song's count of notes matching the messages left.
  song->notes -= static_cast<int>(dropped);
  return dropped;
}

}  // namespace vorbel
