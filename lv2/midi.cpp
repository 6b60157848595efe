/*
 * Turns raw MIDI bytes into the four kinds of message the plugin acts on, and keeps a stack of
 * held notes for monophonic playing. Press puts a note on top of the stack, Release takes it out
 * and reports a change only when the top note goes, and Remove does the compaction for both.
 */
#include "lv2/midi.h"

namespace vorbel::lv2 {

namespace {

constexpr uint8_t kStatusMask = 0xF0;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kDataMask = 0x80;
constexpr uint8_t kAllNotesOffController = 123;
constexpr int kBendCentre = 8192;

}  // namespace

bool ReadMidiMessage(const uint8_t* bytes, size_t size, MidiMessage* message) {
  if (bytes == nullptr || size < 3) return false;  // every message acted on has two data bytes
  const uint8_t status = bytes[0] & kStatusMask;
  const uint8_t d1 = bytes[1], d2 = bytes[2];
  // The status byte needs its top bit set and both data bytes need it clear, so running status and
  // truncated messages are rejected.
  if ((bytes[0] & kDataMask) == 0 || (d1 & kDataMask) != 0 || (d2 & kDataMask) != 0) {
    return false;
  }
  switch (status) {
    case kNoteOn:
      if (d2 > 0) {
        *message = {MidiMessage::Kind::kNoteOn, d1, d2, 0};
        return true;
      }
      // A note on with velocity 0 becomes a note off.
      [[fallthrough]];
    case kNoteOff:
      *message = {MidiMessage::Kind::kNoteOff, d1, 0, 0};
      return true;
    case kPitchBend:
      *message = {MidiMessage::Kind::kPitchBend, 0, 0,
                  static_cast<int16_t>(((d2 << 7) | d1) - kBendCentre)};
      return true;
    case kControlChange:
      if (d1 != kAllNotesOffController) return false;
      *message = {MidiMessage::Kind::kAllNotesOff, 0, 0, 0};
      return true;
    default:
      return false;
  }
}

void NoteMemory::Remove(uint8_t note) {
  int out = 0;
  // Compacts the stack in place, keeping the order and dropping every copy of the note.
  for (int i = 0; i < count_; ++i) {
    if (held_[i] != note) held_[out++] = held_[i];
  }
  count_ = out;
}

uint8_t NoteMemory::Press(uint8_t note) {
  Remove(note);            // a note struck again moves to the top
  held_[count_++] = note;  // at most 128 distinct notes: always room
  return note;
}

bool NoteMemory::Release(uint8_t note, uint8_t* sounding) {
  if (count_ == 0) return false;
  // Releasing an older held note only removes it from the stack, so the note that is sounding
  // stays unchanged.
  const bool wasSounding = held_[count_ - 1] == note;
  Remove(note);
  if (!wasSounding || count_ == 0) return false;
  *sounding = held_[count_ - 1];
  return true;
}

}  // namespace vorbel::lv2
