// The plugin code without a host: MIDI reading and the note memory, the sample rates a host
// may hand over, and the model's read and write positions inside its lines after every
// hostile port value.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lv2/midi.h"
#include "lv2/string_plugin.h"
#include "tests/model_fixture.h"

namespace vorbel::testing {
namespace {

using lv2::MidiMessage;
using Kind = lv2::MidiMessage::Kind;

struct MidiCase {
  std::vector<uint8_t> bytes;
  bool read = false;
  Kind kind = Kind::kNoteOn;
  int note = 0, velocity = 0, bend = 0;
};

TEST(MidiMessages, ReadOnlyWhatThePluginActsOn) {
  const MidiCase cases[] = {
      {{0x90, 60, 100}, true, Kind::kNoteOn, 60, 100, 0},
      {{0x9F, 127, 1}, true, Kind::kNoteOn, 127, 1, 0},  // any channel
      {{0x90, 60, 0}, true, Kind::kNoteOff, 60, 0, 0},   // velocity 0 is a note off
      {{0x85, 61, 64}, true, Kind::kNoteOff, 61, 0, 0},
      {{0xE0, 0, 64}, true, Kind::kPitchBend, 0, 0, 0},
      {{0xE3, 0x7F, 0x7F}, true, Kind::kPitchBend, 0, 0, 8191},
      {{0xE0, 0, 0}, true, Kind::kPitchBend, 0, 0, -8192},
      {{0xB0, 123, 0}, true, Kind::kAllNotesOff, 0, 0, 0},
      {{0x90, 60, 100, 0x90, 62}, true, Kind::kNoteOn, 60, 100, 0},  // the rest is ignored
      {{0x90, 60}, false},                                           // too short
      {{}, false},
      {{0x90, 0x80, 100}, false},  // data bytes with the top bit set
      {{0x90, 60, 0xFF}, false},
      {{0x40, 60, 100}, false},  // no status byte
      {{0xB0, 7, 100}, false},   // other controllers
      {{0xF8, 0, 0}, false},     // system messages
      {{0xC0, 5, 0}, false},
  };
  for (const MidiCase& c : cases) {
    MidiMessage message{};
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    ASSERT_EQ(lv2::ReadMidiMessage(c.bytes.data(), c.bytes.size(), &message), c.read);
    if (!c.read) continue;
    EXPECT_EQ(message.kind, c.kind);
    if (c.kind == Kind::kNoteOn || c.kind == Kind::kNoteOff) {
      EXPECT_EQ(message.note, c.note);
    }
    if (c.kind == Kind::kNoteOn) {
      EXPECT_EQ(message.velocity, c.velocity);
    }
    if (c.kind == Kind::kPitchBend) {
      EXPECT_EQ(message.bend, c.bend);
    }
  }
  MidiMessage message{};
  EXPECT_FALSE(lv2::ReadMidiMessage(nullptr, 3, &message));
}

// Each step presses (+) or releases (-) a note; `sounds` is the note that sounds after it,
// or -1 when a release leaves the pitch where it is.
TEST(NoteMemory, LastNoteWinsAndReleasesFallBackToTheNewestHeld) {
  struct Step {
    int key;
    int sounds;
  };
  const Step steps[] = {
      {+60, 60}, {+64, 64}, {+67, 67}, {-64, -1},  // an older note released: 67 sounds on
      {-67, 60},                                   // the sounding one: back to 60
      {+62, 62}, {+60, 60},                        // 60 struck again moves to the top
      {-60, 62}, {-62, -1},                        // the last one: nothing to fall back to
      {-62, -1},                                   // released twice
  };
  lv2::NoteMemory memory;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    if (step.key > 0) {
      EXPECT_EQ(memory.Press(static_cast<uint8_t>(step.key)), step.sounds);
    } else {
      uint8_t sounding = 0;
      const bool changed = memory.Release(static_cast<uint8_t>(-step.key), &sounding);
      EXPECT_EQ(changed ? sounding : -1, step.sounds);
    }
  }
  for (int note = 0; note < 128; ++note) memory.Press(static_cast<uint8_t>(note));
  memory.Press(5);  // every note held: still room to move one to the top
  EXPECT_EQ(memory.count(), 128);
}

LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri) {
  auto* uris = static_cast<std::vector<std::string>*>(handle);
  for (size_t i = 0; i < uris->size(); ++i) {
    if ((*uris)[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  uris->push_back(uri);
  return static_cast<LV2_URID>(uris->size());
}

TEST(SampleRates, PositiveFiniteRatesOnly) {
  for (double rate :
       {0.0, -44100.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_EQ(lv2::DawPlugin::Create(rate, nullptr), nullptr) << rate;
    EXPECT_EQ(lv2::CvPlugin::Create(rate), nullptr) << rate;
  }
}

const Module& ModelOf(const lv2::ModelDriver& driver) {
  return *static_cast<const Module*>(static_cast<SEModule_base*>(driver.record()->instance));
}

// At extreme rates and with every port in turn at each hostile value, every read and write
// position of the model stays inside its lines.
TEST(HostilePorts, PositionsStayInsideTheLines) {
  const float hostile[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           1e30f,
                           -1e30f,
                           1e-40f,
                           -0.0f,
                           3e9f};
  constexpr uint32_t kBlock = 70;
  std::vector<std::string> uris;
  LV2_URID_Map map{&uris, &MapUri};
  for (double rate : {1.0, 8000.0, 48000.0, 1e7}) {
    SCOPED_TRACE(rate);
    auto daw = lv2::DawPlugin::Create(rate, &map);
    auto cv = lv2::CvPlugin::Create(rate);
    ASSERT_NE(daw, nullptr);
    ASSERT_NE(cv, nullptr);
    std::vector<std::vector<float>> buffers(lv2::kCvPortCount, std::vector<float>(kBlock));
    float controls[lv2::kControlCount];
    for (uint32_t p = 0; p < lv2::kCvPortCount; ++p) cv->Connect(p, buffers[p].data());
    for (int c = 0; c < lv2::kControlCount; ++c) {
      daw->Connect(lv2::kDawFirstControl + c, &controls[c]);
    }
    std::vector<float> in(kBlock), out1(kBlock), out2(kBlock);
    daw->Connect(lv2::kDawIn, in.data());
    daw->Connect(lv2::kDawOut1, out1.data());
    daw->Connect(lv2::kDawOut2, out2.data());
    daw->Activate();
    cv->Activate();
    for (int port = -1; port < lv2::kControlCount; ++port) {
      for (float value : hostile) {
        for (int c = 0; c < lv2::kControlCount; ++c) {
          controls[c] = c == port ? value : lv2::kControls[c].defaultValue;
          std::fill(buffers[lv2::kCvFirstControl + c].begin(),
                    buffers[lv2::kCvFirstControl + c].end(), controls[c]);
        }
        std::fill(in.begin(), in.end(), port < 0 ? value : 0.0f);
        std::fill(buffers[lv2::kCvIn].begin(), buffers[lv2::kCvIn].end(), in[0]);
        daw->Run(kBlock);
        cv->Run(kBlock);
        ASSERT_TRUE(PositionsInside(ModelOf(daw->driver()))) << port << " at " << value;
        ASSERT_TRUE(PositionsInside(ModelOf(cv->driver()))) << port << " at " << value;
      }
    }
  }
}

// A host that runs before activating, or leaves an output unconnected, gets silence where it
// can be written, and nothing else happens.
TEST(Connections, RunBeforeActivateOrWithoutOutputs) {
  auto daw = lv2::DawPlugin::Create(48000, nullptr);
  ASSERT_NE(daw, nullptr);
  std::vector<float> out1(64, 1.0f), out2(64, 1.0f);
  daw->Connect(lv2::kDawOut1, out1.data());
  daw->Connect(lv2::kDawOut2, out2.data());
  daw->Run(64);  // not activated
  EXPECT_EQ(out1, std::vector<float>(64, 0.0f));
  daw->Activate();
  daw->Connect(lv2::kDawOut2, nullptr);
  std::fill(out1.begin(), out1.end(), 1.0f);
  daw->Run(64);
  EXPECT_EQ(out1, std::vector<float>(64, 0.0f));
}

}  // namespace
}  // namespace vorbel::testing
