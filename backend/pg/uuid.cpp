// The UUID value type's text forms: the parser for the three accepted spellings and the
// canonical lowercase form.
#include "pg/uuid.hpp"

namespace pg {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names a character for a message; bytes that would not show (or would break the line) are
// given as hex.
std::string describe(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7f) return std::string("'") + c + "'";
  std::string text = "byte 0x";
  text += hex_digits[byte >> 4];
  text += hex_digits[byte & 0x0f];
  return text;
}

platform::Error bad_text(std::string_view what) {
  return platform::Error{"invalid UUID text: " + std::string(what), {}};
}

// `digits` is the text without braces; `hyphenated` says whether it has the four hyphens.
// `first` is where `digits` starts in the text as given, so positions match what the user
// sent.
platform::Result<Uuid> parse_digits(std::string_view digits, bool hyphenated, std::size_t first) {
  Uuid uuid;
  std::size_t byte_index = 0;
  for (std::size_t i = 0; i < digits.size();) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (digits[i] != '-') {
        return bad_text("expected '-' at position " + std::to_string(first + i + 1) +
                        ", found " + describe(digits[i]));
      }
      ++i;
      continue;
    }
    const int high = hex_value(digits[i]);
    const int low = hex_value(digits[i + 1]);
    if (high < 0 || low < 0) {
      const std::size_t bad = high < 0 ? i : i + 1;
      return bad_text(describe(digits[bad]) + " at position " + std::to_string(first + bad + 1) +
                      " is not a hexadecimal digit");
    }
    uuid.bytes[byte_index++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

}  // namespace

platform::Result<Uuid> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false, 0);
    case 36:
      return parse_digits(text, true, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return bad_text("38 characters are only accepted in braces {...}");
      }
      return parse_digits(text.substr(1, 36), true, 1);
    default:
      return bad_text(std::to_string(text.size()) +
                      " characters, expected 36 (or 32 without hyphens, or 38 in braces)");
  }
}

std::string to_text(const Uuid& uuid) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex_digits[uuid.bytes[i] >> 4];
    text += hex_digits[uuid.bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace pg
