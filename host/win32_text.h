// Text at the Windows system interface: the host library keeps UTF-8, the system takes
// and gives wide strings. An empty result stands for text that does not convert.
#pragma once

#include <string>

namespace vorbel::detail {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& wide);

}  // namespace vorbel::detail
