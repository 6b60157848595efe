// What the render tool reads from its command line and produces as pin streams: times,
// pitches, pin values, excitations and the streams built from them.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "instrument/midi_file.h"
#include "tests/midi_writer.h"
#include "tools/render/audio_file.h"
#include "tools/render/midi_song.h"
#include "tools/render/pin_source.h"
#include "tools/render/plot.h"
#include "tools/render/progress.h"
#include "tools/render/score.h"

namespace vorbel {
namespace {

TEST(RenderParsingTest, Times) {
  struct Case {
    const char* text;
    bool ok;
    int64_t sampleAt48k;
  };
  const Case cases[] = {
      {"1.5", true, 72000}, {"1.5s", true, 72000}, {"250ms", true, 12000}, {"800smp", true, 800},
      {"0", true, 0},       {"-1", false, 0},      {"1.5smp", false, 0},   {"soon", false, 0},
      {"", false, 0},       {" 1", false, 0},      {"1e13", false, 0},     {"nan", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimeText time;
    ASSERT_EQ(ParseTime(c.text, &time), c.ok);
    if (c.ok) {
      EXPECT_EQ(time.Sample(48000.0), c.sampleAt48k);
    }
  }
}

// Each end of a --set value is a stream value, volts, a note or a frequency; anything else
// is a file's path.
TEST(RenderParsingTest, PinValueTexts) {
  using Kind = PinValueText::Kind;
  using Pitch = PitchRequest::Kind;
  struct Case {
    const char* text;
    Kind kind;
    Pitch fromKind;
    double from;  // stream value, or Hz for notes and frequencies
    Pitch toKind;
    double to;
  };
  const Case cases[] = {
      {"0.998", Kind::kConstant, Pitch::kStreamValue, 0.998, Pitch::kStreamValue, 0.998},
      {"3V", Kind::kConstant, Pitch::kVolts, 0.3, Pitch::kVolts, 0.3},
      {"A2", Kind::kConstant, Pitch::kNote, 110.0, Pitch::kNote, 110.0},
      {"220.5hz", Kind::kConstant, Pitch::kFrequency, 220.5, Pitch::kFrequency, 220.5},
      {"-0.5..0.5", Kind::kRamp, Pitch::kStreamValue, -0.5, Pitch::kStreamValue, 0.5},
      {"0.1..-2e-1", Kind::kRamp, Pitch::kStreamValue, 0.1, Pitch::kStreamValue, -0.2},
      {"A2..A3", Kind::kRamp, Pitch::kNote, 110.0, Pitch::kNote, 220.0},
      {"3V..110Hz", Kind::kRamp, Pitch::kVolts, 0.3, Pitch::kFrequency, 110.0},
      {"Bb-1..C0", Kind::kRamp, Pitch::kNote, 440.0 * std::pow(2.0, -59.0 / 12.0), Pitch::kNote,
       440.0 * std::pow(2.0, -57.0 / 12.0)},
      {"../take.wav", Kind::kFile, Pitch::kStreamValue, 0, Pitch::kStreamValue, 0},
      {"1..x", Kind::kFile, Pitch::kStreamValue, 0, Pitch::kStreamValue, 0},
      {"1e99", Kind::kFile, Pitch::kStreamValue, 0, Pitch::kStreamValue, 0},
      {"inf", Kind::kFile, Pitch::kStreamValue, 0, Pitch::kStreamValue, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PinValueText value = ParsePinValueText(c.text);
    ASSERT_EQ(value.kind, c.kind);
    if (c.kind == Kind::kFile) {
      EXPECT_EQ(value.path, c.text);
      continue;
    }
    const auto number = [](const PitchRequest& r) {
      return r.AsksForFrequency() ? r.frequency : static_cast<double>(r.streamValue);
    };
    EXPECT_EQ(value.from.kind, c.fromKind);
    EXPECT_EQ(value.to.kind, c.toKind);
    EXPECT_NEAR(number(value.from), c.from, 1e-6 * std::fabs(c.from) + 1e-7);
    EXPECT_NEAR(number(value.to), c.to, 1e-6 * std::fabs(c.to) + 1e-7);
  }
}

TEST(RenderParsingTest, Excitations) {
  Excitation e;
  std::string error;
  ASSERT_TRUE(ParseExcitation("0.5:C#3:0.25", Excitation::Kind::kPluck, true, 0.4, &e, &error));
  EXPECT_EQ(e.time.Sample(44100.0), 22050);
  EXPECT_TRUE(e.setsPitch);
  EXPECT_EQ(e.request.midiNote, 49);
  EXPECT_DOUBLE_EQ(e.amplitude, 0.25);
  ASSERT_TRUE(ParseExcitation("1:110Hz", Excitation::Kind::kPluck, true, 0.4, &e, &error));
  EXPECT_EQ(e.request.kind, PitchRequest::Kind::kFrequency);
  ASSERT_TRUE(ParseExcitation("100smp", Excitation::Kind::kImpulse, false, 1.0, &e, &error));
  EXPECT_DOUBLE_EQ(e.amplitude, 1.0);
  EXPECT_EQ(ExcitationSamples(e, 176, 1), std::vector<float>{1.0f});
  for (const char* bad : {"1:2:3", "", "1:loud", "1:1e300"}) {
    EXPECT_FALSE(ParseExcitation(bad, Excitation::Kind::kPluck, false, 0.4, &e, &error)) << bad;
  }

  // A pluck: a burst of noise within its level, the same for the same seed.
  ASSERT_TRUE(ParseExcitation("0:0.3", Excitation::Kind::kPluck, false, 0.4, &e, &error));
  const std::vector<float> burst = ExcitationSamples(e, 176, 7);
  ASSERT_EQ(burst.size(), 176u);
  double energy = 0.0;
  for (float v : burst) {
    EXPECT_LE(std::fabs(v), 0.3f);
    energy += double{v} * v;
  }
  EXPECT_GT(energy / 176.0, 0.3 * 0.3 / 3.0 * 0.5);  // uniform noise: mean square amp^2 / 3
  EXPECT_EQ(ExcitationSamples(e, 176, 7), burst);
  EXPECT_NE(ExcitationSamples(e, 176, 8), burst);
}

TEST(RenderParsingTest, Streams) {
  std::vector<float> block(6);
  // A ramp runs from its first value on the first sample to its last on the last.
  const PinSource ramp = PinSource::Ramp(0.25f, 0.75f, 5);
  ramp.Fill(0, 6, block.data());
  EXPECT_EQ(block, (std::vector<float>{0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.75f}));
  // Steps hold each value from its sample on, given in any order.
  const PinSource steps = PinSource::Steps(0.3f, {{4, 0.5f}, {2, 0.4f}});
  steps.Fill(1, 5, block.data());
  EXPECT_EQ(std::vector<float>(block.begin(), block.begin() + 5),
            (std::vector<float>{0.3f, 0.4f, 0.4f, 0.5f, 0.5f}));
  EXPECT_EQ(steps.NextChangeAfter(2), 4);
  EXPECT_EQ(steps.NextChangeAfter(4), -1);
  // File samples, then the value given for after their end.
  const PinSource samples = PinSource::Samples({1.0f, 2.0f}, 0.0f);
  samples.Fill(0, 4, block.data());
  EXPECT_EQ(std::vector<float>(block.begin(), block.begin() + 4),
            (std::vector<float>{1.0f, 2.0f, 0.0f, 0.0f}));
}

TEST(RenderParsingTest, NumberLists) {
  struct Case {
    const char* text;
    std::vector<int> numbers;  // empty: refused
  };
  const Case cases[] = {
      {"1", {1}},
      {"10,2,1", {1, 2, 10}},
      {"1-4,10", {1, 2, 3, 4, 10}},
      {"3,3,1-3", {1, 2, 3}},
      {"16", {16}},
      {"0", {}},
      {"17", {}},
      {"4-1", {}},
      {"1,", {}},
      {"", {}},
      {"one", {}},
      {"1 2", {}},
      {"-3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> numbers;
    std::string error;
    EXPECT_EQ(ParseNumberList(c.text, 1, 16, &numbers, &error), !c.numbers.empty());
    if (c.numbers.empty()) {
      EXPECT_NE(error.find("from 1 to 16"), std::string::npos) << error;
    } else {
      EXPECT_EQ(numbers, c.numbers);
    }
  }
}

// A song keeps the chosen channels' and tracks' messages at their samples; channels
// without notes (a lone controller) need no instrument.
TEST(RenderParsingTest, SongsKeepTheChosenChannelsAndTracks) {
  test::TrackWriter first, second;
  first.NoteOn(0, 0, 60, 100).Control(48, 1, 7, 100).NoteOff(48, 0, 60).End();
  second.NoteOn(24, 2, 64, 100).Bend(24, 2, 100).NoteOn(0, 9, 36, 100).End();
  const std::string bytes = test::MidiFileBytes(1, 96, {first, second});
  MidiFile file;
  std::string error;
  ASSERT_TRUE(ParseMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {}, &file,
                            &error));
  struct Case {
    std::vector<int> channels, tracks;
    std::vector<int> played;  // empty: refused
    const char* error;
  };
  const Case cases[] = {
      {{}, {}, {1, 3, 10}, ""},
      {{3}, {}, {3}, ""},
      {{}, {1}, {1}, ""},
      {{2}, {}, {}, "holds no notes on the chosen channels and tracks"},
      {{}, {3}, {}, "has 2 tracks, no track 3"},
  };
  for (const Case& c : cases) {
    Song song;
    ASSERT_EQ(MakeSong(file, "s.mid", {c.channels, c.tracks}, 9600.0, &song, &error),
              !c.played.empty())
        << error;
    if (c.played.empty()) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(song.channelsPlayed, c.played);
    EXPECT_TRUE(song.channels[1].empty());  // a controller alone
  }
  Song all;
  ASSERT_TRUE(MakeSong(file, "s.mid", {}, 9600.0, &all, &error));
  ASSERT_EQ(all.channels[2].size(), 2u);
  EXPECT_EQ(all.channels[2][0].sample, 1200);  // 24 ticks at 96 a quarter, 120 bpm
  EXPECT_EQ(all.channels[2][1].sample, 2400);
  EXPECT_EQ(all.channels[2][1].bytes[0], 0xE2);
  EXPECT_EQ(all.endSample, 4800);
  EXPECT_EQ(all.notes, 3);
  EXPECT_NE(all.warnings.back().find("channel 10"), std::string::npos);
}

// A block that starts more notes than there are voices keeps the last of them; other
// messages and other blocks stay.
TEST(RenderParsingTest, CrowdedBlocksKeepTheirLastNotes) {
  Song song;
  auto message = [](int64_t sample, int status, int key, int velocity) {
    SongMessage m;
    m.sample = sample;
    m.bytes[0] = static_cast<uint8_t>(status);
    m.bytes[1] = static_cast<uint8_t>(key);
    m.bytes[2] = static_cast<uint8_t>(velocity);
    return m;
  };
  for (int key = 0; key < 5; ++key) song.channels[0].push_back(message(10 + key, 0x90, key, 100));
  song.channels[0].push_back(message(20, 0xB0, 64, 127));
  song.channels[0].push_back(message(30, 0x90, 9, 0));  // a note-off
  song.channels[0].push_back(message(300, 0x90, 7, 100));
  for (int key = 0; key < 3; ++key) song.channels[1].push_back(message(0, 0x91, key, 100));
  song.notes = 9;
  EXPECT_EQ(ThinCrowdedBlocks(&song, 256, 2), 3 + 1);
  EXPECT_EQ(song.notes, 5);
  std::vector<int> keys;
  for (const SongMessage& m : song.channels[0]) keys.push_back(m.bytes[1]);
  EXPECT_EQ(keys, (std::vector<int>{3, 4, 64, 9, 7}));
  EXPECT_EQ(song.channels[1].size(), 2u);
}

// The container follows the extension and the length: a WAV whose data would pass the
// 32-bit size fields becomes RF64 (an hour at 192 kHz in floats: 5.5 GB), while 13 minutes
// stay a plain WAV; AIFF cannot grow past them and is refused.
TEST(AudioFileKindTest, RiffLimitChoosesRf64) {
  constexpr int64_t kHourAt192k = 3600LL * 192000;
  constexpr int64_t kFloatFramesAtLimit = static_cast<int64_t>(kRiffDataLimit / 8);
  struct Case {
    const char* path;
    const char* format;
    int64_t frames;
    bool ok;
    Container container;
    SampleFormat sampleFormat;
  };
  const Case cases[] = {
      {"out.wav", "", kHourAt192k, true, Container::kRf64, SampleFormat::kFloat},
      {"out.wav", "", 13LL * 60 * 192000, true, Container::kWav, SampleFormat::kFloat},
      {"out.wav", "", kFloatFramesAtLimit, true, Container::kWav, SampleFormat::kFloat},
      {"out.wav", "", kFloatFramesAtLimit + 1, true, Container::kRf64, SampleFormat::kFloat},
      {"out.WAV", "pcm16", kHourAt192k, true, Container::kWav, SampleFormat::kPcm16},
      {"out.wav", "pcm24", kHourAt192k, true, Container::kWav, SampleFormat::kPcm24},  // 4.1 GB
      {"out.wav", "pcm24", 3600LL * 200000, true, Container::kRf64, SampleFormat::kPcm24},
      {"-", "", kHourAt192k, true, Container::kRf64, SampleFormat::kFloat},
      {"-", "pcm16", 44100, true, Container::kWav, SampleFormat::kPcm16},
      {"out.flac", "", kHourAt192k, true, Container::kFlac, SampleFormat::kPcm24},
      {"out.aiff", "", 44100, true, Container::kAiff, SampleFormat::kFloat},
      {"out.aiff", "", kHourAt192k, false, Container::kAiff, SampleFormat::kFloat},
      {"out.flac", "float", 44100, false, Container::kFlac, SampleFormat::kFloat},
      {"out.wav", "pcm8", 44100, false, Container::kWav, SampleFormat::kFloat},
      {"out.m4a", "", 44100, false, Container::kWav, SampleFormat::kFloat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.format + " " + std::to_string(c.frames));
    AudioFileKind kind;
    std::string error;
    AudioFileRequest request;
    request.path = c.path;
    request.formatName = c.format;
    request.frames = c.frames;
    ASSERT_EQ(ChooseAudioFileKind(request, &kind, &error), c.ok) << error;
    if (!c.ok) continue;
    EXPECT_EQ(kind.container, c.container);
    EXPECT_EQ(kind.format, c.sampleFormat);
  }
}

// The writer's RF64 path, shown on a small file: a lower limit makes it choose RF64, and
// libsndfile reads the file back whole.
TEST(AudioFileKindTest, Rf64FilesReadBackWhole) {
  char folder[] = "/tmp/vorbel-rf64-test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/long.wav";
  constexpr size_t kFrames = 1000;
  AudioFileKind kind;
  std::string error;
  AudioFileRequest request;
  request.path = path;
  request.frames = kFrames;
  ASSERT_TRUE(ChooseAudioFileKind(request, &kind, &error, kFrames * 8 - 1));
  ASSERT_EQ(kind.container, Container::kRf64);
  std::unique_ptr<AudioFileWriter> writer = AudioFileWriter::Create(path, 48000, 2, kind, &error);
  ASSERT_NE(writer, nullptr) << error;
  std::vector<float> frames(2 * kFrames);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i) / 4096.0f;
  ASSERT_TRUE(writer->Write(frames.data(), kFrames, &error)) << error;
  ASSERT_TRUE(writer->Commit(&error)) << error;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<float> read(frames.size());
  EXPECT_EQ(sf_readf_float(file, read.data(), kFrames), static_cast<sf_count_t>(kFrames));
  sf_close(file);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(read, frames);
  unlink(path.c_str());
  rmdir(folder);
}

// What a terminal shows after drawing `text` over `line`: a carriage return goes back to
// the start, characters overwrite, ESC [ K erases to the end.
std::string OnTerminal(std::string line, const std::string& text) {
  size_t cursor = line.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      cursor = 0;
    } else if (text.compare(i, 3, "\033[K") == 0) {
      line.erase(cursor);
      i += 2;
    } else {
      if (cursor < line.size()) {
        line[cursor] = text[i];
      } else {
        line += text[i];
      }
      ++cursor;
    }
  }
  return line;
}

// A shorter bar drawn over a longer one leaves nothing of it ("9 s leftt").
TEST(ProgressLineTest, AShorterLineLeavesNothingBehind) {
  const std::string longer = ProgressLine(0.5, 10.0, 200);
  const std::string shorter = ProgressLine(0.55, 9.0, 200);
  const std::string shown = OnTerminal(OnTerminal("", longer), shorter);
  EXPECT_EQ(shown, OnTerminal("", shorter));
  EXPECT_TRUE(shown.ends_with("9 s left")) << shown;
}

// A column of the picture's waveform holds the lowest and highest of exactly its own
// samples: a constant signal gives that constant in every column, whatever the ratio of
// samples to columns, and a column's first sample falls in that column.
TEST(WaveformEnvelopeTest, ColumnsHoldOnlyTheirOwnSamples) {
  struct Case {
    int64_t frames;
    size_t columns;
  };
  const Case cases[] = {{10000, 1600}, {10007, 1600}, {3201, 1600}, {48000, 1600}, {999983, 1600}};
  for (const Case& c : cases) {
    WaveformEnvelope wave(c.frames, c.columns);
    ASSERT_FALSE(wave.exact());
    const std::vector<float> block(4096, 0.5f);
    for (int64_t done = 0; done < c.frames; done += static_cast<int64_t>(block.size())) {
      wave.Add(block.data(), block.size());
    }
    for (size_t k = 0; k < c.columns; ++k) {
      EXPECT_EQ(wave.low()[k], 0.5f) << c.frames << " frames, column " << k;
      EXPECT_EQ(wave.high()[k], 0.5f) << c.frames << " frames, column " << k;
      const int64_t first = wave.ColumnStart(k);
      EXPECT_EQ(first * static_cast<int64_t>(c.columns) / c.frames, static_cast<int64_t>(k));
      if (k > 0) {
        EXPECT_EQ((first - 1) * static_cast<int64_t>(c.columns) / c.frames,
                  static_cast<int64_t>(k) - 1);
      }
    }
  }
}

}  // namespace
}  // namespace vorbel
