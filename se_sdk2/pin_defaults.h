// How a host of this interface turns a pin's default text into the value of its stream: the
// text is a number in volts, and a stream carries a tenth of it ("3" -> 0.3f, "1.7" -> 0.17f).
// Null or empty text, or text that is no number, gives 0. Hosts, plugins and tools that build
// streams from the module's description all read it here.
#pragma once

#include <cstdlib>

namespace vorbel {

inline float DefaultStreamValue(const char* defaultText) {
  if (defaultText == nullptr || *defaultText == '\0') return 0.0f;
  return static_cast<float>(std::strtod(defaultText, nullptr) / 10.0);
}

}  // namespace vorbel
