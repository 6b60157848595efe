// The MIDI file reader: times through the tempo map, channel messages in order, and
// broken or hostile files refused or cut with a warning, never read without end.
#include "instrument/midi_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/midi_writer.h"

namespace vorbel {
namespace {

using test::MidiFileBytes;
using test::MidiHeader;
using test::TrackWriter;
using ::testing::HasSubstr;

// Passes the string's bytes to the parser as they are, with the default limits unless a test gives
// its own.
bool Parse(const std::string& bytes, MidiFile* file, std::string* error,
           const MidiLimits& limits = {}) {
  return ParseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), limits, file,
                       error);
}

TEST(MidiFileTest, TimesFollowTheTempoMapOfEveryTrack) {
  // 480 ticks a quarter; 120 bpm, then 60 bpm from beat 2 (set in the tempo track), with
  // a second track's notes read against it.
  TrackWriter tempo;
  // 500000 microseconds a quarter is 120 bpm and 1000000 from tick 960 is 60 bpm: ticks 480 and
  // 960 fall at 0.5 s and 1.0 s, then each 480 ticks take a second, so ticks 1920, 2160 and 2640
  // fall at 2.0, 2.5 and 3.5 s.
  tempo.Name(0, "tempo").Tempo(0, 500000).Tempo(960, 1000000).End();
  TrackWriter notes;
  notes.Name(0, "piano")
      .NoteOn(0, 0, 60, 100)
      .NoteOn(0, 0, 64, 90)
      .Control(480, 0, 64, 127)  // 0.5 s
      .NoteOff(480, 0, 60)       // 1.0 s: where the tempo changes
      .Bend(480, 0, -8192)       // 2.0 s
      .NoteOff(240, 0, 64)       // 2.5 s
      .End(480);                 // 3.5 s
  MidiFile file;
  std::string error;
  ASSERT_TRUE(Parse(MidiFileBytes(1, 480, {tempo, notes}), &file, &error)) << error;
  EXPECT_EQ(file.format, 1);
  EXPECT_EQ(file.tracksRead, 2);
  EXPECT_THAT(file.trackNames, ::testing::ElementsAre("tempo", "piano"));
  EXPECT_TRUE(file.warnings.empty());
  struct Expected {
    double seconds;
    int status, data1, data2;
  };
  // The note-offs come back with a velocity of 0 as written, and the bend of -8192 comes back as
  // both data bytes zero.
  const Expected expected[] = {{0.0, 0x90, 60, 100}, {0.0, 0x90, 64, 90}, {0.5, 0xB0, 64, 127},
                               {1.0, 0x80, 60, 0},   {2.0, 0xE0, 0, 0},   {2.5, 0x80, 64, 0}};
  ASSERT_EQ(file.events.size(), std::size(expected));
  for (size_t i = 0; i < file.events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(file.events[i].seconds, expected[i].seconds);
    EXPECT_EQ(file.events[i].status, expected[i].status);
    EXPECT_EQ(file.events[i].data1, expected[i].data1);
    EXPECT_EQ(file.events[i].data2, expected[i].data2);
    // All six events belong to track 1; the tempo track's meta events change times but add no
    // events.
    EXPECT_EQ(file.events[i].track, 1);
  }
  // The end is the end-of-track event at 3.5 s, a second after the last channel event.
  EXPECT_DOUBLE_EQ(file.endSeconds, 3.5);
}

TEST(MidiFileTest, RunningStatusSmpteAndFormatTwo) {
  // Running status carries a note-on's status over a meta event to the next notes.
  TrackWriter running;
  // The second and last messages carry no status byte, so the parser runs on the 0x91 status
  // across the name meta event.
  running.Raw(0, {0x91, 60, 100}).Raw(10, {62, 100}).Name(0, "x").Raw(10, {60, 0}).End();
  MidiFile file;
  std::string error;
  ASSERT_TRUE(Parse(MidiFileBytes(0, 100, {running}), &file, &error)) << error;
  ASSERT_EQ(file.events.size(), 3u);
  EXPECT_EQ(file.events[2].status, 0x91);
  EXPECT_EQ(file.events[2].data1, 60);
  // Twenty ticks at 100 a quarter under the 0.5 s a quarter that holds without a tempo event give
  // 0.1 s.
  EXPECT_DOUBLE_EQ(file.events[2].seconds, 20 * 0.5 / 100);

  // 25 frames a second of 40 ticks: a tick is a millisecond, whatever the tempo says.
  TrackWriter smpte;
  smpte.Tempo(0, 1000000).NoteOn(250, 0, 60, 1).End();
  // The SMPTE division ignores the tempo of one second a quarter: 250 ticks of a millisecond give
  // 0.25 s.
  ASSERT_TRUE(Parse(MidiFileBytes(0, 0xE728, {smpte}), &file, &error)) << error;
  EXPECT_DOUBLE_EQ(file.events[0].seconds, 0.25);

  // Format 2: each track keeps its own tempo, all start together.
  TrackWriter slow, fast;
  // Each track is 96 ticks, one quarter: a second at the slow tempo, a quarter second at the fast
  // one, and the events come back in time order, the fast track's first.
  slow.Tempo(0, 1000000).NoteOn(96, 0, 60, 1).End();
  fast.Tempo(0, 250000).NoteOn(96, 1, 62, 1).End();
  ASSERT_TRUE(Parse(MidiFileBytes(2, 96, {slow, fast}), &file, &error)) << error;
  ASSERT_EQ(file.events.size(), 2u);
  EXPECT_DOUBLE_EQ(file.events[0].seconds, 0.25);
  EXPECT_EQ(file.events[0].channel(), 1);
  EXPECT_DOUBLE_EQ(file.events[1].seconds, 1.0);
}

TEST(MidiFileTest, BrokenAndHostileFilesAreRefusedOrCutWithAWarning) {
  TrackWriter good;
  good.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End();
  // A header announcing one track with no chunk after it.
  const std::string header = MidiHeader(0, 1, 96);
  const std::string goodFile = MidiFileBytes(0, 96, {good});
  TrackWriter huge;
  // Each delta of 0x0FFFFFFF ticks at 96 a quarter and 0.5 s a quarter lands about 1.4 million
  // seconds later, past the 3600 s cap, so only the first note-on is kept.
  huge.NoteOn(0, 0, 60, 100).NoteOff(0x0FFFFFFF, 0, 60).NoteOn(0x0FFFFFFF, 0, 62, 1).End();
  TrackWriter zeroTempo;
  zeroTempo.Tempo(0, 0).NoteOn(96, 0, 60, 100).End();
  TrackWriter noStatus;
  noStatus.Raw(0, {60, 100}).End();
  TrackWriter badStatus;
  badStatus.NoteOn(0, 0, 60, 100).Raw(0, {0xF4}).NoteOn(0, 0, 62, 100).End();
  TrackWriter shortMessage;
  shortMessage.NoteOn(0, 0, 60, 100).Raw(0, {0x90, 61, 0x90, 62, 1}).End();
  TrackWriter longVlq;
  // The appended bytes start with a delta time longer than four bytes, so reading stops after the
  // first note-on.
  longVlq.NoteOn(0, 0, 60, 100).bytes += std::string("\x81\x80\x80\x80\x00\x90\x3C\x00", 8);
  TrackWriter lastDelta;
  // A delta time with no event and no end-of-track after it.
  lastDelta.NoteOn(0, 0, 60, 100).bytes += "\x10";
  TrackWriter emptyMeta;
  emptyMeta.Raw(0, {0xFF, 0x00, 0x00}).NoteOn(0, 0, 60, 100).End();
  // A text meta event whose stated length runs past the end of its chunk.
  std::string cutMeta = TrackWriter().NoteOn(0, 0, 60, 100).Raw(0, {0xFF, 0x01, 0x7F, 'a'}).Chunk();
  // Bytes 18 to 21 are the first track's length field, after the 14-byte header and "MTrk"; it is
  // set to the largest value, yet both events are still read.
  std::string lyingLength =
      goodFile.substr(0, 18) + std::string("\xFF\xFF\xFF\xFF", 4) + goodFile.substr(22);
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    const char* message;  // the error, or a warning; "" for none
    size_t events;        // when read
  };
  const Case cases[] = {
      {"empty", "", false, "not a Standard MIDI File", 0},
      {"a WAV file", "RIFF\x24\0\0\0WAVE", false, "not a Standard MIDI File", 0},
      {"header cut", header.substr(0, 10), false, "header is cut short", 0},
      {"no track", header, false, "holds no track", 0},
      {"format 3", MidiHeader(3, 1, 96) + good.Chunk(), false, "format 3", 0},
      {"division 0", MidiHeader(0, 1, 0) + good.Chunk(), false, "zero ticks per quarter", 0},
      {"SMPTE rate 7", MidiHeader(0, 1, 0xF928) + good.Chunk(), false, "no SMPTE rate", 0},
      {"truncated", goodFile.substr(0, goodFile.size() - 5), true, "cut short", 1},
      {"track length past the end", lyingLength, true, "cut short", 2},
      {"huge delta times", MidiFileBytes(0, 96, {huge}), true, "later than 3600 s", 1},
      {"zero tempo", MidiFileBytes(0, 96, {zeroTempo}), true, "a tempo of zero", 1},
      {"data byte first", MidiFileBytes(0, 96, {noStatus}), true, "without a status byte", 0},
      {"system status", MidiFileBytes(0, 96, {badStatus}), true, "0xF4 has no place", 1},
      {"message cut by a status", MidiFileBytes(0, 96, {shortMessage}), true,
       "lacks its data bytes", 1},
      {"five-byte delta", MidiFileBytes(0, 96, {longVlq}), true, "longer than four bytes", 1},
      {"a delta time last", MidiFileBytes(0, 96, {lastDelta}), true, "without its event", 1},
      {"empty meta event", MidiFileBytes(0, 96, {emptyMeta}), true, "", 1},
      {"meta cut", header + cutMeta, true, "meta event is cut short", 1},
      {"more tracks announced", MidiHeader(1, 5, 96) + good.Chunk(), true,
       "announces 5 tracks; 1 are there", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiFile file;
    std::string error;
    // A mismatch ends the whole test, with the parser's error shown.
    ASSERT_EQ(Parse(c.bytes, &file, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_THAT(error, HasSubstr(c.message));
      continue;
    }
    EXPECT_EQ(file.events.size(), c.events);
    // An empty message means the read must give no warnings; the streamed front() is evaluated
    // only when warnings exist.
    if (*c.message == '\0') {
      EXPECT_TRUE(file.warnings.empty()) << file.warnings.front();
    } else {
      ASSERT_FALSE(file.warnings.empty());
      EXPECT_THAT(file.warnings.front(), HasSubstr(c.message));
    }
    // However long the deltas, every file that reads ends within 3600 s, and a single-event file
    // well inside 10 s.
    EXPECT_LE(file.endSeconds, 3600.0);
    if (file.events.size() == 1) {
      EXPECT_LT(file.endSeconds, 10.0);
    }
  }
}

TEST(MidiFileTest, AMillionNotesAreReadAndMoreEventsThanTheLimitRefused) {
#if defined(VORBEL_TEST_SLOW_EMULATOR)
  constexpr int kNotes = 100'000;  // under an emulator a tenth shows the same
#else
  constexpr int kNotes = 1'000'000;
#endif
  TrackWriter many;
  // Each note takes one tick, so the track spans kNotes ticks: at 960 a quarter and 0.5 s a
  // quarter a million notes end near 520.8 s.
  for (int i = 0; i < kNotes; ++i) many.NoteOn(0, 0, 60, 100).NoteOff(1, 0, 60);
  many.End();
  const std::string bytes = MidiFileBytes(0, 960, {many});
  MidiFile file;
  std::string error;
  ASSERT_TRUE(Parse(bytes, &file, &error)) << error;
  EXPECT_EQ(file.events.size(), 2u * kNotes);
  EXPECT_NEAR(file.endSeconds, kNotes * 0.5 / 960, 1e-6);
  MidiLimits fewer;
  // A file with more events than the limit is refused outright rather than cut.
  fewer.events = 1000;
  EXPECT_FALSE(Parse(bytes, &file, &error, fewer));
  EXPECT_THAT(error, HasSubstr("more than 1000 MIDI events"));
  // Many warnings end in a count rather than a line each.
  TrackWriter tempos;
  // Each zero tempo gives a warning; of the 100, the last line counts 92, so the lines before it
  // cover 8.
  for (int i = 0; i < 100; ++i) tempos.Tempo(0, 0);
  ASSERT_TRUE(Parse(MidiFileBytes(0, 96, {tempos.End()}), &file, &error));
  EXPECT_EQ(file.warnings.back(), "(92 more warnings)");
}

}  // namespace
}  // namespace vorbel
