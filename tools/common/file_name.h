// What a file's name says of it.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace vorbel {

// The extension of the path's last component in lower case, without its dot: "Song.MID"
// gives "mid", ".mid" gives "mid"; "" when the last component has no dot ("a.d/song").
inline std::string LowerExtension(const std::string& path) {
  const std::string::size_type dot = path.find_last_of('.');
  const std::string::size_type slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace vorbel
