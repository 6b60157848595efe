#include "tools/render/render_options.h"

#include <cstdio>

namespace vorbel {

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, value);
  return buffer;
}

}  // namespace vorbel
