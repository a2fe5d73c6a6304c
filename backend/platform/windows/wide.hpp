// Text across the Windows API boundary: our UTF-8 to the wide (UTF-16) strings Windows takes,
// and back.
#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

std::wstring to_wide(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace platform::windows
