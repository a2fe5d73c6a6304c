// UTF-8 to UTF-16, for handing text to Windows' wide-character calls (the console above all).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Never fails: each ill-formed part becomes one U+FFFD, the way a careful decoder does it
// (the longest start of a valid sequence counts as one part; a byte that cannot start or
// continue one is a part of its own).
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace platform
