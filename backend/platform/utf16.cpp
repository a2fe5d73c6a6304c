// UTF-8 decoding with U+FFFD for ill-formed parts, encoded as UTF-16 (surrogate pairs above
// U+FFFF). Follows the Unicode Standard's table of well-formed byte sequences.
#include "platform/utf16.hpp"

#include <cstdint>

namespace platform {
namespace {

constexpr char16_t replacement = u'\uFFFD';

// The allowed range of the second byte after a lead byte; later bytes are always 80..BF.
struct Lead {
  int continuations = 0;  // 0: the byte cannot start a sequence
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
};

Lead lead_of(std::uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};  // no overlong forms
  if (byte == 0xED) return {2, 0x80, 0x9F};  // no surrogates
  if (byte >= 0xE1 && byte <= 0xEF) return {2};
  if (byte == 0xF0) return {3, 0x90, 0xBF};  // no overlong forms
  if (byte == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
  if (byte >= 0xF1 && byte <= 0xF3) return {3};
  return {};
}

void append_code_point(std::u16string& out, std::uint32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
    return;
  }
  code_point -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (code_point >> 10));
  out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char16_t>(byte);
      ++i;
      continue;
    }
    const Lead lead = lead_of(byte);
    if (lead.continuations == 0) {
      out += replacement;
      ++i;
      continue;
    }
    // Payload bits of the lead byte: 5, 4 or 3 of them for two-, three- and four-byte forms.
    std::uint32_t code_point = byte & (0x3F >> lead.continuations);
    std::size_t next = i + 1;
    bool complete = true;
    for (int k = 0; k < lead.continuations; ++k, ++next) {
      const std::uint8_t low = k == 0 ? lead.second_low : 0x80;
      const std::uint8_t high = k == 0 ? lead.second_high : 0xBF;
      if (next >= text.size()) {
        complete = false;
        break;
      }
      const auto continuation = static_cast<std::uint8_t>(text[next]);
      if (continuation < low || continuation > high) {
        complete = false;
        break;
      }
      code_point = (code_point << 6) | (continuation & 0x3F);
    }
    // An ill-formed part ends before the byte that did not fit; that byte starts afresh.
    if (complete) {
      append_code_point(out, code_point);
    } else {
      out += replacement;
    }
    i = next;
  }
  return out;
}

}  // namespace platform
