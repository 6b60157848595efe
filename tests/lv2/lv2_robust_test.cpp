// Both plugins in a lilv host against hostile ports and garbage MIDI, the render tool's
// presets as LV2 presets, and a run() that allocates nothing and makes no system call.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <linux/seccomp.h>
#include <lv2/presets/presets.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "instrument/presets.h"
#include "tests/lv2/lv2_test_support.h"
#include "tests/lv2/pitch.h"
#include "tools/validate/alloc_counter.h"

namespace vorbel::testing {
namespace {

const float kHostileValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                1e30f,
                                -1e30f,
                                1e-40f,
                                -0.0f};

bool AllFinite(const float* x, size_t n) {
  return std::all_of(x, x + n, [](float v) { return std::isfinite(v); });
}

// Every control and the audio input in turn at each hostile value, with garbage MIDI
// throughout (random bytes and sizes, other event types, times before, inside and far past
// the block): the DAW plugin's outputs stay finite, and afterwards a note still sounds.
TEST(HostileInput, DawPluginKeepsItsOutputsFinite) {
  constexpr uint32_t kBlock = 128;
  std::mt19937 generator(11);
  PluginInstance plugin(lv2::kPluginUri, 48000, kBlock);
  ASSERT_TRUE(plugin.ok());
  const LV2_URID otherType = LilvHost::Get().Map(LV2_ATOM__Float);
  const auto garbage = [&] {
    const int64_t times[] = {-5, 0, 3, kBlock - 1, kBlock, 1 << 30, INT64_MIN, INT64_MAX};
    for (int e = 0; e < 8; ++e) {
      uint8_t bytes[40];
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
      const uint32_t size = generator() % (sizeof bytes + 1);
      plugin.midi().Add(times[generator() % 8], bytes, size, generator() % 4 ? 0 : otherType);
    }
  };
  const Controls defaults = Controls::Defaults();
  for (int port = -1; port < kControlCount; ++port) {  // -1: the audio input
    for (float value : kHostileValues) {
      SetControls(plugin, defaults);
      if (port >= 0) plugin.control(kControls[port].symbol) = value;
      std::fill_n(plugin.buffer("in"), kBlock, port < 0 ? value : 0.0f);
      for (int b = 0; b < 4; ++b) {
        garbage();
        plugin.Run(kBlock);
        ASSERT_TRUE(AllFinite(plugin.buffer("out1"), kBlock) &&
                    AllFinite(plugin.buffer("out2"), kBlock))
            << "port " << port << " at " << value;
      }
    }
  }
  SetControls(plugin, defaults);
  std::fill_n(plugin.buffer("in"), kBlock, 0.0f);
  plugin.midi().Midi(0, kControl, 120, 0);  // the flood's strings silenced, not its tunings
  plugin.midi().Midi(0, kNoteOn, 57, 100);
  std::vector<float> heard;
  for (int b = 0; b < 40; ++b) {
    plugin.Run(kBlock);
    heard.insert(heard.end(), plugin.buffer("out1"), plugin.buffer("out1") + kBlock);
  }
  EXPECT_GT(Peak(heard), 1e-3f) << "a note after the hostile input should sound";
}

// Each CV port and the audio input in turn at each hostile value: the CV plugin survives, its
// outputs are always finite (a string that runs away is cleared and its block silenced), and
// back at the pluck's values a click into the input sounds again. Reads outside the plugin
// are the sanitizers' to find; the lines are checked white-box.
TEST(HostileInput, CvPluginSurvivesEveryPort) {
  constexpr uint32_t kBlock = 64, kRing = 4096;
  // The pluck's stream values, as the instrument's controls hold them by default.
  const InstrumentControls defaults;
  const float* const pluck = defaults.model;
  PluginInstance plugin(lv2::kCvPluginUri, 44100, kRing);
  ASSERT_TRUE(plugin.ok());
  const auto finite = [&](uint32_t n) {
    return AllFinite(plugin.buffer("out1"), n) && AllFinite(plugin.buffer("out2"), n);
  };
  for (int port = -1; port < kControlCount; ++port) {
    for (float value : kHostileValues) {
      SCOPED_TRACE(std::to_string(port) + " at " + std::to_string(value));
      for (int c = 0; c < kControlCount; ++c) {
        std::fill_n(plugin.buffer(kControls[c].cvSymbol), kRing, pluck[c]);
      }
      std::fill_n(plugin.buffer("in"), kRing, 0.0f);
      float* target = port < 0 ? plugin.buffer("in") : plugin.buffer(kControls[port].cvSymbol);
      std::fill_n(target, kBlock, value);
      plugin.buffer("in")[0] = 0.5f;
      plugin.Run(kBlock);
      ASSERT_TRUE(finite(kBlock));
      plugin.Run(1);
      ASSERT_TRUE(finite(1));
      // Back at the pluck's values, after at most one block that clears a broken string.
      std::fill_n(target, kRing, port < 0 ? 0.0f : pluck[port]);
      plugin.Run(kBlock);
      plugin.buffer("in")[0] = 0.5f;
      plugin.Run(kRing);
      ASSERT_TRUE(finite(kRing));
      float peak = 0.0f;
      for (uint32_t i = 0; i < kRing; ++i)
        peak = std::max(peak, std::fabs(plugin.buffer("out2")[i]));
      EXPECT_GT(peak, 1e-3f) << "the string sounds again";
      EXPECT_LT(peak, 4.0f);
    }
  }
}

// An event that claims more bytes than its sequence holds ends the reading: nothing past the
// sequence is read (it lies in a buffer of exactly its size, for the address sanitizer).
TEST(HostileInput, MidiEventLongerThanItsSequenceIsNotRead) {
  PluginInstance plugin(lv2::kPluginUri, 48000, 64);
  ASSERT_TRUE(plugin.ok());
  Sequence sequence;
  sequence.Midi(0, kNoteOn, 60, 100);
  sequence.Midi(1, kNoteOn, 62, 100);
  std::vector<uint8_t> exact(sizeof(LV2_Atom) + sequence.sequence()->atom.size);
  std::memcpy(exact.data(), sequence.sequence(), exact.size());
  // The second event, after the sequence header and the first event, claims 1000 bytes.
  auto* second = reinterpret_cast<LV2_Atom_Event*>(exact.data() + sizeof(LV2_Atom_Sequence) +
                                                   sizeof(LV2_Atom_Event) + sizeof(uint64_t));
  second->body.size = 1000;
  lilv_instance_connect_port(plugin.instance(), lv2::kDawMidi, exact.data());
  lilv_instance_run(plugin.instance(), 64);
  EXPECT_TRUE(AllFinite(plugin.buffer("out1"), 64));
}

// Hundreds of notes in one run (more than the plugin tunes per run) are all struck, and the
// note after them is in tune within 1 cent.
TEST(HostileInput, NoteFloodLeavesTheNextNoteInTune) {
  constexpr double kRate = 48000, kToleranceCents = 1.0;
  constexpr uint32_t kBlock = 4096;
  constexpr int kFlood = 400;
  PluginInstance plugin(lv2::kPluginUri, kRate, kBlock);
  ASSERT_TRUE(plugin.ok());
  std::fill_n(plugin.buffer("in"), kBlock, 0.0f);
  for (int e = 0; e < kFlood; ++e) {
    plugin.midi().Midi(e * kBlock / kFlood, kNoteOn, static_cast<uint8_t>(20 + e % 90), 100);
  }
  plugin.Run(kBlock);
  ASSERT_TRUE(AllFinite(plugin.buffer("out1"), kBlock));
  plugin.midi().Midi(0, kControl, 120, 0);  // the flood's strings silenced, not its tunings
  plugin.midi().Midi(0, kNoteOn, 57, 100);
  std::vector<float> heard;
  for (int b = 0; b < 15; ++b) {
    plugin.Run(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) {
      heard.push_back(plugin.buffer("out1")[i] + plugin.buffer("out2")[i]);
    }
  }
  const double hz = PeakHz(heard.data() + 9600, 48000, kRate, MidiNoteFrequency(57));
  EXPECT_LT(std::fabs(Cents(hz, MidiNoteFrequency(57))), kToleranceCents) << hz << " Hz";
}

// Every render tool preset is an LV2 preset of the DAW plugin whose port values give the
// preset's stream values exactly, and the model's defaults for the pins it leaves alone.
TEST(Presets, AreTheRenderToolsPresets) {
  LilvHost& host = LilvHost::Get();
  LilvWorld* world = host.world();
  const LilvPlugin* plugin = host.Plugin(lv2::kPluginUri);
  ASSERT_NE(plugin, nullptr);
  LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
  LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
  auto* map = static_cast<LV2_URID_Map*>(host.features()[0]->data);
  std::map<std::string, std::map<std::string, float>> found;
  LILV_FOREACH(nodes, i, presets) {
    const LilvNode* preset = lilv_nodes_get(presets, i);
    lilv_world_load_resource(world, preset);
    LilvState* state = lilv_state_new_from_world(world, map, preset);
    ASSERT_NE(state, nullptr);
    std::map<std::string, float>& values = found[lilv_state_get_label(state)];
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* data, const void* value, uint32_t, uint32_t) {
          (*static_cast<std::map<std::string, float>*>(data))[symbol] =
              *static_cast<const float*>(value);
        },
        &values);
    lilv_state_free(state);
  }
  lilv_nodes_free(presets);
  lilv_node_free(presetClass);

  std::string error;
  auto library = ModuleLibrary::Load(VORBEL_MODULE_PATH, &error);
  ASSERT_NE(library, nullptr) << error;
  auto instance = HostInstance::Create(*library, &error);
  ASSERT_NE(instance, nullptr) << error;
  ASSERT_EQ(found.size(), Presets().size());
  for (const Preset& preset : Presets()) {
    ASSERT_TRUE(found.count(preset.name)) << preset.name;
    for (const lv2::ControlPort& port : kControls) {
      float expected = DefaultStreamValue(instance->Pins()[instance->PinIndex(port.pin)]);
      for (const PinSetting& setting : preset.settings) {
        if (setting.pin == port.pin) expected = setting.value;
      }
      ASSERT_TRUE(found[preset.name].count(port.symbol)) << preset.name << " " << port.symbol;
      const float value = found[preset.name][port.symbol];
      // Musical ports give the stream value at the presets' rate (and note) to four digits.
      constexpr double kFourDigits = 1e-3;
      switch (port.scale) {
        case lv2::Scale::kIdentity:
          EXPECT_EQ(Bits(value), Bits(expected)) << preset.name << " " << port.symbol;
          break;
        case lv2::Scale::kPitchHz:
        case lv2::Scale::kTunedHz:
          EXPECT_EQ(Bits(lv2::PitchValue(value)), Bits(expected))
              << preset.name << " " << port.symbol;
          break;
        case lv2::Scale::kBrightnessHz:
          EXPECT_NEAR(BrightnessHzOf(expected, kPresetRate), value, kFourDigits * value);
          break;
        case lv2::Scale::kPeakHz:
          EXPECT_NEAR(PeakHzOf(expected, kPresetRate), value, kFourDigits * value);
          break;
        case lv2::Scale::kDecaySeconds: {
          float s[kControlCount];
          for (int c = 0; c < kControlCount; ++c) {
            s[c] = DefaultStreamValue(instance->Pins()[instance->PinIndex(kControls[c].pin)]);
            for (const PinSetting& setting : preset.settings) {
              if (setting.pin == kControls[c].pin) s[c] = setting.value;
            }
          }
          const auto at = [&](int pin) { return s[pin - kPinFirstControl]; };
          EXPECT_NEAR(DecaySecondsOf(expected, kPresetNoteHz, kPresetRate, at(kPinFLpf),
                                     at(kPinFPos), at(kPinPeakF), at(kPinPeakQ), at(kPinPeakAmt)),
                      value, kFourDigits * value)
              << preset.name;
          break;
        }
      }
    }
  }
}

// Notes, bends, moving controls, and blocks from 1 frame to several of the DAW plugin's
// chunks, through both plugins.
void RunBusily(PluginInstance& daw, PluginInstance& cv) {
  const uint32_t blocks[] = {1, 64, 1024, 1500, 4096, 3, 777};
  for (int round = 0; round < 40; ++round) {
    const uint32_t n = blocks[round % 7];
    daw.control("pitch") = 100.0f + round;
    daw.control("brightness") = round % 2 ? 9000.0f : 14490.0f;
    daw.midi().Midi(0, kNoteOn, static_cast<uint8_t>(40 + round), 100);
    daw.midi().Midi(n / 2, kBend, 0, static_cast<uint8_t>(round));
    daw.midi().Midi(n - 1, kNoteOff, static_cast<uint8_t>(40 + round), 0);
    // The pedal, all notes off and all sound off (which clears every voice) on the way.
    if (round % 10 == 5) daw.midi().Midi(n - 1, kControl, 64, 127);
    if (round % 10 == 8) daw.midi().Midi(n - 1, kControl, 64, 0);
    if (round == 20) daw.midi().Midi(n - 1, kControl, 123, 0);
    if (round == 30) daw.midi().Midi(n - 1, kControl, 120, 0);
    // The CV plugin driven to run away now and then: it clears its string.
    std::fill_n(cv.buffer("feed"), n, round % 5 == 4 ? 1e30f : 0.998f);
    cv.buffer("in")[0] = 0.5f;
    daw.Run(n);
    cv.Run(n);
  }
}

// With the validator's allocation counter watching the whole process, run() allocates and
// releases nothing.
TEST(RealTime, RunAllocatesNothing) {
  PluginInstance daw(lv2::kPluginUri, 48000, 4096), cv(lv2::kCvPluginUri, 48000, 4096);
  ASSERT_TRUE(daw.ok() && cv.ok());
  const alloc::Counts before = alloc::Now();
  RunBusily(daw, cv);
  const alloc::Counts during = alloc::Read() - before;
  EXPECT_EQ(during.allocations, 0u);
  EXPECT_EQ(during.releases, 0u);
}

// In a child process that the kernel lets make no system call but read, write and exit
// (strict seccomp: any other call kills it), run() goes through the same busy run.
TEST(RealTime, RunMakesNoSystemCall) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's own bookkeeping makes system calls";
#else
  PluginInstance daw(lv2::kPluginUri, 48000, 4096), cv(lv2::kCvPluginUri, 48000, 4096);
  ASSERT_TRUE(daw.ok() && cv.ok());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr int kSeccompRefused = 3;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) _exit(kSeccompRefused);
    RunBusily(daw, cv);
    syscall(SYS_exit, 0);  // _exit calls exit_group, which strict mode does not allow
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "seccomp refused";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child was killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
      << ": run() made a system call";
#endif
}

}  // namespace
}  // namespace vorbel::testing
