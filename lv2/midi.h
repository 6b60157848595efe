// MIDI for the DAW plugin: reading a host's event sequence without trusting its contents,
// and the monophonic note memory (last note wins).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorbel::lv2 {

// One message as the plugin acts on it.
struct MidiMessage {
  enum class Kind { kNoteOn, kNoteOff, kPitchBend, kAllNotesOff };
  Kind kind;
  uint8_t note;      // note on and off
  uint8_t velocity;  // note on: 1..127
  int16_t bend;      // pitch bend: -8192..8191
};

// Reads one MIDI message of `size` bytes. False for anything the plugin does not act on:
// other messages, too few bytes, data bytes with the top bit set, system messages.
// A note on with velocity 0 is a note off, as MIDI has it.
bool ReadMidiMessage(const uint8_t* bytes, size_t size, MidiMessage* message);

// The held notes in the order they were struck; the newest sounds.
class NoteMemory {
 public:
  // Returns the note that now sounds.
  uint8_t Press(uint8_t note);
  // True when releasing `note` makes an older held note sound; *sounding is then that note.
  bool Release(uint8_t note, uint8_t* sounding);
  void Clear() { count_ = 0; }
  int count() const { return count_; }

 private:
  void Remove(uint8_t note);
  static constexpr int kNotes = 128;
  uint8_t held_[kNotes] = {};  // oldest first
  int count_ = 0;
};

// Bend in semitones for a pitch bend value: the full wheel is +-2 semitones.
inline constexpr double kBendSemitones = 2.0;
inline double BendSemitones(int16_t bend) { return kBendSemitones * bend / 8192.0; }

}  // namespace vorbel::lv2
