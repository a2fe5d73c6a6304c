// The UUID value type: 16 bytes, read from and written as the usual hyphenated text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace pg {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Uuid&) const = default;
};

// Accepts the 36-character hyphenated form (either case), the same in braces, and 32 bare hex
// digits. The error text is the parser's message, which a column read puts behind "Scan: ".
platform::Result<Uuid> parse_uuid(std::string_view text);

// 36 characters: lowercase hex in groups of 8-4-4-4-12.
std::string to_text(const Uuid& uuid);

}  // namespace pg
