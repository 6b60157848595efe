/*
 * Parses a Standard MIDI File held in memory into channel events timed in seconds, stepping past
 * damage with warnings where it can. ParseMidiFile checks the header and time division, then walks
 * each MTrk chunk with a bounded Cursor through ParseTrack, which gathers events by absolute tick
 * and each track's tempo changes into one shared Parsed record. TempoMap then turns ticks into
 * seconds, one map for formats 0 and 1 and one per track for format 2, and events past the time
 * limit are dropped. ReadMidiFile loads a file, stopping soon after the byte limit, and hands the
 * bytes to ParseMidiFile. Warnings are capped at kMostWarnings, with the excess counted and
 * summarised at the end.
 */
#include "instrument/midi_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vorbel {

namespace {

constexpr size_t kHeaderBytes = 14;      // "MThd", its length, format, tracks, division
constexpr size_t kChunkHeaderBytes = 8;  // an id and a 32-bit length
// Four bytes of seven bits each fit in 28 bits, so `result << 7` in Vlq never loses bits of a
// uint32_t.
constexpr int kMostVlqBytes = 4;         // a variable-length number holds 28 bits
constexpr double kDefaultMicrosPerQuarter = 500000.0;  // 120 beats per minute
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr size_t kMostWarnings = 8;

// Callers pass byte values, so the text is at most four characters and fits the buffer.
std::string Hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02X", value);
  return text;
}

// Big-endian: the bytes 00 00 00 06 give 6.
uint32_t Big32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// p[0] is promoted to int before the shift, so its bits survive.
uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A cursor over one chunk that never reads past its end.
struct Cursor {
  const uint8_t* at;
  const uint8_t* end;
  size_t offset;  // of `at` in the file, for messages

  size_t left() const { return static_cast<size_t>(end - at); }
  // At the end it returns false and leaves `value` as it was.
  bool Byte(uint8_t* value) {
    if (at == end) return false;
    *value = *at++;
    ++offset;
    return true;
  }
  // All or nothing: a count beyond the end moves neither `at` nor `offset`.
  bool Skip(size_t count) {
    if (count > left()) return false;
    at += count;
    offset += count;
    return true;
  }
  // A variable-length number: seven bits a byte, the top bit set on all but the last.
  bool Vlq(uint32_t* value) {
    // Example: 0x81 0x00 gives 1 << 7 | 0 = 128. After four bytes that all have the top bit set it
    // fails, having consumed them.
    uint32_t result = 0;
    for (int i = 0; i < kMostVlqBytes; ++i) {
      uint8_t byte = 0;
      if (!Byte(&byte)) return false;
      result = result << 7 | (byte & 0x7Fu);
      if ((byte & 0x80u) == 0) {
        *value = result;
        return true;
      }
    }
    return false;
  }
};

struct RawEvent {
  // Absolute ticks from the start of the event's own track.
  uint64_t tick;
  MidiEvent event;
};

struct Tempo {
  uint64_t tick;
  double microsPerQuarter;
};

// What the tracks gave, before the tempo map turns ticks into seconds.
struct Parsed {
  std::vector<RawEvent> events;
  // ParseTrack writes into back(), so a list must be added before each track is parsed.
  std::vector<std::vector<Tempo>> tempos;  // by track
  std::vector<uint64_t> endTicks;          // by track
  size_t dropped = 0;                      // warnings not shown
};

void Warn(MidiFile* file, Parsed& parsed, const std::string& text) {
  if (file->warnings.size() < kMostWarnings) {
    file->warnings.push_back(text);
  } else {
    ++parsed.dropped;
  }
}

// Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other channel
// messages carry two. Only 0x80 to 0xEF reach it.
int DataBytes(uint8_t status) {
  const int kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// One track's events. Damage ends the track with a warning; what came before stays.
// Returns false only when the file holds more events than the limits take.
bool ParseTrack(Cursor cursor, uint16_t track, const MidiLimits& limits, MidiFile* file,
                Parsed& parsed, std::string* error) {
  const std::string where = "track " + std::to_string(track + 1);
  // `cursor` is captured by reference, so the reported byte is where the cursor stands when the
  // damage is found.
  auto damaged = [&](const std::string& what) {
    Warn(file, parsed,
         where + " at byte " + std::to_string(cursor.offset) + ": " + what +
             "; the rest of the track is left out");
  };
  uint64_t tick = 0;
  // Zero means no channel status seen yet; meta and system exclusive events leave it unchanged.
  uint8_t running = 0;
  std::string name;
  // Relies on the caller having added this track's list just before.
  std::vector<Tempo>& tempos = parsed.tempos.back();
  while (cursor.left() > 0) {
    uint32_t delta = 0;
    if (!cursor.Vlq(&delta)) {
      damaged("a delta time is cut short or longer than four bytes");
      break;
    }
    tick += delta;
    if (cursor.left() == 0) {
      damaged("the track ends after a delta time, without its event");
      break;
    }
    // Peeked, not consumed: under running status this byte is the first data byte and is left for
    // the data loop.
    uint8_t status = *cursor.at;
    if (status < 0x80) {
      // Running status: the previous channel message's status byte is implied.
      if (running == 0) {
        damaged("a data byte (" + Hex(status) + ") without a status byte before it");
        break;
      }
      status = running;
    } else {
      // Cannot fail, since the check above proved at least one byte is left.
      cursor.Skip(1);
    }
    if (status == kMeta) {
      uint8_t type = 0;
      uint32_t length = 0;
      // Checking the length against what is left lets the Skip below succeed.
      if (!cursor.Byte(&type) || !cursor.Vlq(&length) || length > cursor.left()) {
        damaged("a meta event is cut short");
        break;
      }
      const uint8_t* body = cursor.at;
      cursor.Skip(length);
      // Bytes after the end-of-track event are ignored, and `tick` here becomes the track's end
      // tick.
      if (type == kMetaEndOfTrack) break;  // a track without one simply ends with its bytes
      // Only the first track name is kept.
      if (type == kMetaTrackName && name.empty()) {
        name.assign(reinterpret_cast<const char*>(body), length);
      } else if (type == kMetaTempo) {
        // Three big-endian bytes of microseconds per quarter note; any further bytes are ignored.
        const uint32_t micros =
            length >= 3 ? static_cast<uint32_t>(body[0] << 16 | body[1] << 8 | body[2]) : 0;
        if (micros == 0) {
          Warn(file, parsed,
               where +
                   ": a tempo of zero (or a short tempo event) is ignored; the tempo before "
                   "it holds");
        } else {
          tempos.push_back({tick, static_cast<double>(micros)});
        }
      }
      continue;
    }
    // Both forms carry a length followed by that many bytes.
    if (status == 0xF0 || status == 0xF7) {  // system exclusive: skipped
      uint32_t length = 0;
      if (!cursor.Vlq(&length) || !cursor.Skip(length)) {
        damaged("a system exclusive message is cut short");
        break;
      }
      continue;
    }
    // Covers 0xF1 to 0xFE; 0xFF was taken as a meta event above.
    if (status > 0xF0) {
      damaged("status byte " + Hex(status) + " has no place in a MIDI file");
      break;
    }
    running = status;
    MidiEvent event;
    event.status = status;
    event.track = track;
    uint8_t data[2] = {0, 0};
    bool complete = true;
    for (int i = 0; i < DataBytes(status); ++i) {
      // A byte with the top bit set where data is expected counts as missing data.
      if (cursor.left() == 0 || *cursor.at >= 0x80) {
        complete = false;
        break;
      }
      cursor.Byte(&data[i]);
    }
    if (!complete) {
      damaged("a message " + Hex(status) + " lacks its data bytes");
      break;
    }
    event.data1 = data[0];
    event.data2 = data[1];
    // Too many events is a hard failure rather than a warning, and this track's name and end tick
    // are not recorded.
    if (parsed.events.size() >= limits.events) {
      *error = "holds more than " + std::to_string(limits.events) + " MIDI events";
      return false;
    }
    parsed.events.push_back({tick, event});
  }
  // One name and one end tick per completed track, so their index is the track number.
  file->trackNames.push_back(name);
  parsed.endTicks.push_back(tick);
  return true;
}

// Ticks to seconds through one list of tempo changes (sorted by tick).
class TempoMap {
 public:
  TempoMap(std::vector<Tempo> tempos, int division) {
    // Stable, so when several tempo changes share a tick, the last one read wins in Seconds.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    ticksPerQuarter_ = division;
    double seconds = 0.0;
    // Before the first change the tempo is 120 beats per minute. Example: at 480 ticks per
    // quarter, a change at tick 960 starts at 960 * 500000 / (1e6 * 480) = 1.0 s.
    Segment current{0, 0.0, kDefaultMicrosPerQuarter};
    for (const Tempo& t : tempos) {
      seconds = current.seconds + SecondsOver(t.tick - current.tick, current.micros);
      current = {t.tick, seconds, t.microsPerQuarter};
      segments_.push_back(current);
    }
    // A segment at tick 0 guarantees that upper_bound never returns begin(), so std::prev below is
    // always valid.
    if (segments_.empty() || segments_.front().tick != 0) {
      segments_.insert(segments_.begin(), Segment{0, 0.0, kDefaultMicrosPerQuarter});
    }
  }

  // Continuing the example, with 250000 from tick 960, tick 1440 gives 1.0 + 480 * 250000 / (1e6 *
  // 480) = 1.25 s.
  double Seconds(uint64_t tick) const {
    // The last segment that starts at or before the tick.
    auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](uint64_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = *std::prev(after);
    return s.seconds + SecondsOver(tick - s.tick, s.micros);
  }

 private:
  struct Segment {
    uint64_t tick;
    double seconds;
    double micros;
  };
  double SecondsOver(uint64_t ticks, double micros) const {
    return static_cast<double>(ticks) * micros / (1e6 * ticksPerQuarter_);
  }
  int ticksPerQuarter_;
  std::vector<Segment> segments_;
};

}  // namespace

// Checks only the four-byte chunk id.
bool LooksLikeMidiFile(const uint8_t* data, size_t size) {
  return size >= 4 && std::memcmp(data, "MThd", 4) == 0;
}

bool ParseMidiFile(const uint8_t* data, size_t size, const MidiLimits& limits, MidiFile* file,
                   std::string* error) {
  *file = MidiFile{};
  if (!LooksLikeMidiFile(data, size)) {
    *error = "not a Standard MIDI File (it does not start with MThd)";
    return false;
  }
  // Checked before any body is read; the message gives the limit in MiB.
  if (size > limits.bytes) {
    *error = "larger than " + std::to_string(limits.bytes >> 20) + " MiB";
    return false;
  }
  const uint32_t headerLength = size >= kHeaderBytes ? Big32(data + 4) : 0;
  // The header must be at least six bytes and fit in the file; any extra header bytes are skipped
  // when chunks begin at `at`.
  if (size < kHeaderBytes || headerLength < 6 || headerLength > size - kChunkHeaderBytes) {
    *error = "its header is cut short";
    return false;
  }
  file->format = Big16(data + 8);
  file->tracksDeclared = Big16(data + 10);
  const uint16_t division = Big16(data + 12);
  if (file->format > 2) {
    *error = "format " + std::to_string(file->format) + " is not a MIDI file format (0, 1 or 2)";
    return false;
  }
  // Ticks per quarter note, or (top bit set) SMPTE frames per second and ticks per frame.
  double secondsPerTick = 0.0;
  // The high byte is minus the frame rate in two's complement (0xE7 is -25), and the low byte is
  // ticks per frame. Example: 25 fps at 40 ticks per frame gives 1/1000 s per tick. A rate of 29
  // is taken as 29.97.
  if ((division & 0x8000u) != 0) {
    const int fps = -static_cast<int8_t>(division >> 8);
    const int ticksPerFrame = division & 0xFF;
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0) {
      *error = "its time division (" + Hex(division >> 8) + " " + Hex(division & 0xFF) +
               ") is no SMPTE rate";
      return false;
    }
    secondsPerTick = 1.0 / ((fps == 29 ? 29.97 : fps) * ticksPerFrame);
  } else if (division == 0) {
    *error = "its time division is zero ticks per quarter note";
    return false;
  }

  Parsed parsed;
  size_t at = kChunkHeaderBytes + headerLength;
  // Trailing bytes too few for a chunk header are ignored.
  while (at + kChunkHeaderBytes <= size) {
    const uint8_t* chunk = data + at;
    const size_t length = Big32(chunk + 4);
    const size_t available = size - at - kChunkHeaderBytes;
    // A chunk that claims more than the file holds is read only up to the file's end, and the loop
    // then stops.
    const size_t body = std::min(length, available);
    // Chunks of other kinds are skipped by their stated length.
    if (std::memcmp(chunk, "MTrk", 4) == 0) {
      if (static_cast<size_t>(file->tracksRead) >= limits.tracks) {
        Warn(file, parsed,
             "tracks after the first " + std::to_string(limits.tracks) + " are left out");
        break;
      }
      if (length > available) {
        Warn(file, parsed,
             "track " + std::to_string(file->tracksRead + 1) +
                 " is cut short (the file ends within it)");
      }
      // ParseTrack fills the list just added here.
      parsed.tempos.emplace_back();
      Cursor cursor{chunk + kChunkHeaderBytes, chunk + kChunkHeaderBytes + body,
                    at + kChunkHeaderBytes};
      if (!ParseTrack(cursor, static_cast<uint16_t>(file->tracksRead), limits, file, parsed,
                      error)) {
        return false;
      }
      ++file->tracksRead;
    }
    at += kChunkHeaderBytes + body;
  }
  if (file->tracksRead == 0) {
    *error = "it holds no track";
    return false;
  }
  // A count that differs from the header is only warned about; the tracks found are used.
  if (file->tracksRead != file->tracksDeclared) {
    Warn(file, parsed,
         "the header announces " + std::to_string(file->tracksDeclared) + " tracks; " +
             std::to_string(file->tracksRead) + " are there");
  }

  // Format 0 and 1 share one tempo map (whichever track holds it); format 2 tracks are
  // separate songs, each with its own, played together from the start.
  std::vector<TempoMap> maps;
  if (file->format == 2) {
    // Maps are added in track order, so a track number indexes its own map.
    for (std::vector<Tempo>& tempos : parsed.tempos) maps.emplace_back(std::move(tempos), division);
  } else {
    std::vector<Tempo> all;
    for (const std::vector<Tempo>& tempos : parsed.tempos) {
      all.insert(all.end(), tempos.begin(), tempos.end());
    }
    maps.emplace_back(std::move(all), division);
  }
  // With an SMPTE division the tempo maps are ignored.
  auto seconds = [&](uint64_t tick, uint16_t track) {
    if (secondsPerTick > 0.0) return static_cast<double>(tick) * secondsPerTick;
    return maps[file->format == 2 ? track : 0].Seconds(tick);
  };

  // Stable, so events at the same tick keep their read order (track by track, then within each
  // track).
  std::stable_sort(parsed.events.begin(), parsed.events.end(),
                   [](const RawEvent& a, const RawEvent& b) { return a.tick < b.tick; });
  size_t late = 0;
  file->events.reserve(parsed.events.size());
  for (const RawEvent& raw : parsed.events) {
    MidiEvent event = raw.event;
    event.seconds = seconds(raw.tick, event.track);
    // Dropped events are counted for one warning rather than one each.
    if (event.seconds > limits.seconds) {
      ++late;
      continue;
    }
    file->endSeconds = std::max(file->endSeconds, event.seconds);
    file->events.push_back(event);
  }
  // In format 2 equal ticks on different tracks can fall at different seconds, so the merged list
  // is sorted again by time.
  if (file->format == 2) {
    std::stable_sort(file->events.begin(), file->events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.seconds < b.seconds; });
  }
  // A track's end counts only within the limit: past it, the song ends with its last event
  // kept, so a huge last delta time cannot stretch the render.
  for (size_t track = 0; track < parsed.endTicks.size(); ++track) {
    const double end = seconds(parsed.endTicks[track], static_cast<uint16_t>(track));
    // A track end past the limit is ignored, leaving the song to end at its last kept event.
    if (end <= limits.seconds) file->endSeconds = std::max(file->endSeconds, end);
  }
  if (late > 0) {
    // Goes through Warn, so it may itself be counted in the summary below.
    Warn(file, parsed,
         std::to_string(late) + " events later than " +
             std::to_string(static_cast<long>(limits.seconds)) + " s are left out");
  }
  if (parsed.dropped > 0) {
    // Added outside the cap, so the list can hold one more line than kMostWarnings.
    file->warnings.push_back("(" + std::to_string(parsed.dropped) + " more warnings)");
  }
  return true;
}

bool ReadMidiFile(const std::string& path, const MidiLimits& limits, MidiFile* file,
                  std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read MIDI file '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes;
  char buffer[65536];
  // The last, partial read fails but still has gcount() bytes, which are kept; the loop ends when
  // nothing more comes.
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    // Stopping just past the limit lets ParseMidiFile refuse the size, having read at most one
    // buffer beyond it.
    if (bytes.size() > limits.bytes) break;  // refused below, unread beyond the limit
  }
  // Only bad() signals a read error; eof and fail are expected at the end of the file.
  if (in.bad()) {
    *error = "cannot read MIDI file '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::string why;
  if (!ParseMidiFile(bytes.data(), bytes.size(), limits, file, &why)) {
    *error = "MIDI file '" + path + "': " + why;
    return false;
  }
  return true;
}

}  // namespace vorbel
