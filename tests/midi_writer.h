// Standard MIDI Files written byte by byte for tests: well-formed ones, and broken ones
// built from the same pieces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vorbel::test {

// A variable-length number: seven bits a byte, most significant first.
inline std::string Vlq(uint32_t value) {
  // The low seven bits go last with the top bit clear, and each higher group is put in front with
  // it set: 200 gives 0x81 0x48, and 0 gives a single zero byte.
  std::string bytes(1, static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  return bytes;
}

// Writes the low `bytes` bytes of `value`, most significant first, dropping higher bits: Big(6, 4)
// gives 00 00 00 06.
inline std::string Big(uint32_t value, int bytes) {
  std::string text;
  for (int i = bytes - 1; i >= 0; --i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
  return text;
}

// One track's events, each after a delta time in ticks.
struct TrackWriter {
  // The track's event bytes without the chunk header; tests append broken bytes to it directly.
  std::string bytes;

  // Writes the message bytes exactly, so leaving out the status byte gives running status; each
  // int keeps only its low eight bits.
  TrackWriter& Raw(uint32_t delta, std::initializer_list<int> message) {
    bytes += Vlq(delta);
    for (int b : message) bytes += static_cast<char>(b);
    return *this;
  }
  TrackWriter& NoteOn(uint32_t delta, int channel, int key, int velocity) {
    return Raw(delta, {0x90 | channel, key, velocity});
  }
  TrackWriter& NoteOff(uint32_t delta, int channel, int key) {
    return Raw(delta, {0x80 | channel, key, 0});
  }
  TrackWriter& Control(uint32_t delta, int channel, int controller, int value) {
    return Raw(delta, {0xB0 | channel, controller, value});
  }
  // `value` from -8192 to 8191.
  TrackWriter& Bend(uint32_t delta, int channel, int value) {
    // Shifted into 0 to 16383 and split low seven bits first: -8192 gives 0, 0 and 0 gives 0x00,
    // 0x40.
    const int raw = value + 8192;
    return Raw(delta, {0xE0 | channel, raw & 0x7F, raw >> 7});
  }
  TrackWriter& Tempo(uint32_t delta, uint32_t microsPerQuarter) {
    // A set-tempo meta event of three bytes, so only the low 24 bits of the tempo are kept.
    bytes += Vlq(delta) + "\xFF\x51\x03" + Big(microsPerQuarter, 3);
    return *this;
  }
  TrackWriter& Name(uint32_t delta, const std::string& name) {
    bytes += Vlq(delta) + "\xFF\x03" + Vlq(static_cast<uint32_t>(name.size())) + name;
    return *this;
  }
  TrackWriter& End(uint32_t delta = 0) {
    bytes += Vlq(delta) + std::string("\xFF\x2F\x00", 3);
    return *this;
  }
  // The chunk's length is the event bytes at the time of the call; no end-of-track is added.
  std::string Chunk() const { return "MTrk" + Big(static_cast<uint32_t>(bytes.size()), 4) + bytes; }
};

inline std::string MidiHeader(int format, int tracks, int division) {
  // The header's length is always six, and the track count is written as given, so a test can
  // announce tracks that are not there.
  return "MThd" + Big(6, 4) + Big(format, 2) + Big(tracks, 2) + Big(division, 2);
}

inline std::string MidiFileBytes(int format, int division, const std::vector<TrackWriter>& tracks) {
  // The announced track count is the number of writers passed in.
  std::string file = MidiHeader(format, static_cast<int>(tracks.size()), division);
  for (const TrackWriter& track : tracks) file += track.Chunk();
  return file;
}

}  // namespace vorbel::test
