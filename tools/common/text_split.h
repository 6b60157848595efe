// Splitting a line of text into fields.
#pragma once

#include <string>
#include <vector>

namespace vorbel {

// The fields of `text` between the `separator` characters, empty ones kept: "a::b" gives
// "a", "", "b"; "" gives one empty field.
inline std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type at = text.find(separator, start);
    fields.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return fields;
    start = at + 1;
  }
}

}  // namespace vorbel
