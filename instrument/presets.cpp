/*
 * Keeps one fixed table of named string settings, built on first use, and lets callers look an
 * entry up by name or list every name. FindPreset and PresetNames both walk the vector that
 * Presets returns, so they see the same entries in the same order.
 */
#include "instrument/presets.h"

namespace vorbel {

// The function-local static is built once, on the first call, and lives until exit, so the
// returned reference and pointers into it stay valid.
const std::vector<Preset>& Presets() {
  // Values are stream values: pitches at 0.1 per octave (0.5 = 440 Hz), positions as
  // fractions of the string, "feed" the loss per pass (near 1 to ring).
  static const std::vector<Preset> presets = {
      {"pluck",
       "a plucked string: one string (the junction open), gently damped",
       {{"feed", 0.998f},
        {"f.lpf", 0.85f},
        {"f.pos", 0.0f},
        {"i.pos", 0.17f},
        {"o.pos", 0.12f},
        {"o.pos2", 0.31f}},
       0.4},
      {"two-strings",
       "two strings: the junction nearly closed (f.pos -0.995) cuts the string in two; segment B "
       "rings at the pitch of p.pos, with a little of segment A coupled in. It does not follow "
       "the keyboard: every note plays segment B's pitch, and a note moves only segment A, heard "
       "faintly through the junction (a drone with a sympathetic string)",
       {{"feed", 0.998f},
        {"f.lpf", 0.85f},
        {"f.pos", -0.995f},
        {"p.pos", 0.36f},
        {"i.pos", 0.23f},
        {"o.pos", 0.09f},
        {"o.pos2", 0.27f}},
       0.4},
      {"resonant",
       "a coloured string: the peak resonator in segment B adds a formant",
       {{"feed", 0.956f},
        {"f.lpf", 0.8f},
        {"f.pos", 0.0f},
        {"peak.f", 0.15f},
        {"peak.q", 0.8f},
        {"peak.amt", 0.05f},
        {"i.pos", 0.17f},
        {"o.pos", 0.12f},
        {"o.pos2", 0.31f}},
       0.4},
  };
  return presets;
}

const Preset* FindPreset(const std::string& name) {
  for (const Preset& preset : Presets()) {
    // Matching is exact and case-sensitive; if two presets shared a name, the first in table order
    // would win.
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

std::string PresetNames() {
  std::string names;
  // A separator goes only before a name that follows another, so there is no leading comma; an
  // empty table gives an empty string.
  for (const Preset& preset : Presets()) names += (names.empty() ? "" : ", ") + preset.name;
  return names;
}

}  // namespace vorbel
