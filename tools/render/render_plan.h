// The first step of a render: the command line's options turned into a plan, everything
// the run needs, checked before any file is touched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host_instance.h"
#include "host/module_library.h"
#include "instrument/tuning.h"
#include "tools/render/audio_file.h"
#include "tools/render/pin_source.h"
#include "instrument/presets.h"
#include "tools/render/render_options.h"
#include "tools/render/score.h"

namespace vorbel {

struct Plan {
  std::unique_ptr<ModuleLibrary> library;
  std::unique_ptr<HostInstance> instance;  // loaded, not yet opened
  std::vector<int> inputPins;              // stream inputs, by index
  std::map<int, PinSource> sources;        // by pin index
  int inPin = -1;
  int out1 = -1;
  int out2 = -1;
  int pStr = -1;
  std::vector<Excitation> excitations;
  double sampleRate = 44100.0;
  int64_t frames = 0;
  AudioFileKind file;  // the output's container and sample format
  const Preset* preset = nullptr;
  bool excitationAdded = false;  // no excitation was given: one pluck at 0 was added
  // A score plays on the instrument (instrument/instrument.h): each note takes a voice of its
  // own, so chords sound as chords; "p.str" then pitches only what "in" excites.
  bool instrument = false;
  std::vector<std::string> setPins;   // the pins --set names: the instrument takes them raw
  std::vector<std::string> warnings;  // what may not sound as meant, shown before the run

  // Adds a warning of a kind ("range", "dies" ...); past a few of one kind, one line says
  // that more follow, so a long score does not bury the rest.
  void Warn(const std::string& kind, const std::string& text);

  // The source of "p.str", or null when the module has no such pin.
  const PinSource* pitchSource() const;
  // The value a named input pin holds at `sample` (0 when the module has no such pin).
  float ValueAt(const char* pinName, int64_t sample) const;
  // The pins that shape the loop as they are at `sample`, for the tuning.
  StringSettings SettingsAt(int64_t sample) const;

 private:
  static constexpr int kMostWarningsOfAKind = 4;
  std::map<std::string, int> warningCounts_;
};

// Loads the module, reads presets, --set values and files, excitations and the score, and
// fixes the length. Throws Refusal for anything it cannot take.
Plan MakePlan(const RenderOptions& options);

}  // namespace vorbel
