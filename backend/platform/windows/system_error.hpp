// The OS's own words for an error code, in the short form our error texts use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::windows {

// FormatMessage's text without its closing full stop and line end; "error 0x…" or
// "error <n>" where the OS has no text for the code.
std::string system_message(std::uint32_t code);

// "<what>: <message>", or the message alone when `what` is empty.
Error system_error(std::string_view what, std::uint32_t code);

}  // namespace platform::windows
