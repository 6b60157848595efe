// Named settings of the string, shared by every front end (the render tool, the LV2 presets,
// the scores): stream values of the pins they set; the rest keep the model's defaults.
#pragma once

#include <string>
#include <vector>

namespace vorbel {

struct PinSetting {
  std::string pin;
  float value;  // a stream value
};

struct Preset {
  std::string name;
  std::string description;
  std::vector<PinSetting> settings;
  double pluckAmplitude;  // the level of a pluck or note that names no amplitude
};

const std::vector<Preset>& Presets();
// Null when no preset has this name.
const Preset* FindPreset(const std::string& name);
// "pluck, two-strings, resonant"
std::string PresetNames();

}  // namespace vorbel
