// The UUID value type: the three accepted spellings, the canonical text, and what is refused.
#include "pg/uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The canonical text: 36 characters, lowercase hex, hyphens in the standard places.
constexpr const char* canonical = "a74c3a39-e2f5-4f21-ae46-94bb700b8910";

// Hex digits are accepted in any case, with or without braces, or as 32 digits without hyphens;
// each form prints as the lowercase hyphenated text.
TEST(Uuid, AcceptedSpellingsPrintCanonical) {
  const char* spellings[] = {
      "a74c3a39-e2f5-4f21-ae46-94bb700b8910",
      "A74C3A39-E2F5-4F21-AE46-94BB700B8910",
      "a74C3a39-E2f5-4F21-aE46-94bB700b8910",
      "{a74c3a39-e2f5-4f21-ae46-94bb700b8910}",
      "{A74C3A39-E2F5-4F21-AE46-94BB700B8910}",
      "a74c3a39e2f54f21ae4694bb700b8910",
      "A74C3A39E2F54F21AE4694BB700B8910",
  };
  for (const char* text : spellings) {
    auto parsed = pg::parse_uuid(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().text;
    EXPECT_EQ(pg::to_text(parsed.value()), canonical) << text;
  }
}

TEST(Uuid, BytesInOrderHighHalfFirst) {
  pg::Uuid uuid;
  // bytes[i] = i * 0x11 gives 00, 11, ... ff, so the text shows the bytes in array order, each as
  // two hex digits.
  for (int i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  EXPECT_EQ(pg::to_text(uuid), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(pg::to_text(pg::Uuid{}), "00000000-0000-0000-0000-000000000000");

  auto parsed = pg::parse_uuid("00112233-4455-6677-8899-AABBCCDDEEFF");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value(), uuid);
}

// Length is checked first, so a wrong length reports its count, and 38 characters pass only when
// wrapped in braces. Positions count from 1, including the brace, so the braced hyphen shows up at
// 25. Bytes that cannot be printed are shown in hex. A 32-character text is read as digits only,
// so a hyphen there fails as a non-hex character, and the explicit length 36 keeps the NUL case
// whole.
TEST(Uuid, RefusedTexts) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "invalid UUID text: 0 characters, expected 36 (or 32 without hyphens, or 38 in braces)"},
      {"a74c3a39-e2f5-4f21-ae46-94bb700b891",
       "invalid UUID text: 35 characters, expected 36 (or 32 without hyphens, or 38 in braces)"},
      {"a74c3a39-e2f5-4f21-ae46-94bb700b8910 ",
       "invalid UUID text: 37 characters, expected 36 (or 32 without hyphens, or 38 in braces)"},
      {"(a74c3a39-e2f5-4f21-ae46-94bb700b8910)",
       "invalid UUID text: 38 characters are only accepted in braces {...}"},
      {"{a74c3a39-e2f5-4f21-ae46-94bb700b8910",
       "invalid UUID text: 37 characters, expected 36 (or 32 without hyphens, or 38 in braces)"},
      {"a74c3a39e-2f5-4f21-ae46-94bb700b8910",
       "invalid UUID text: expected '-' at position 9, found 'e'"},
      {"{a74c3a39-e2f5-4f21-ae46_94bb700b8910}",
       "invalid UUID text: expected '-' at position 25, found '_'"},
      {"g74c3a39-e2f5-4f21-ae46-94bb700b8910",
       "invalid UUID text: 'g' at position 1 is not a hexadecimal digit"},
      {"a74c3a39-e2f5-4f21-ae46-94bb700b891Z",
       "invalid UUID text: 'Z' at position 36 is not a hexadecimal digit"},
      {"{a74c3a39-e2f5-4f21-ae46-94bb700b89 0}",
       "invalid UUID text: byte 0x20 at position 36 is not a hexadecimal digit"},
      {"a74c3a39-e2f5-4f21-ae46-94bb700b89\xc3\xa9",
       "invalid UUID text: byte 0xc3 at position 35 is not a hexadecimal digit"},
      {"a74c3a39-e2f54f21ae4694bb700b891",
       "invalid UUID text: '-' at position 9 is not a hexadecimal digit"},
      {std::string("a74c3a39-e2f5-4f21-ae46-94bb700b89\0" "0", 36),
       "invalid UUID text: byte 0x00 at position 35 is not a hexadecimal digit"},
  };
  for (const auto& c : cases) {
    auto parsed = pg::parse_uuid(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().text, c.error) << c.text;
    // A column read puts its own "Scan: " in front.
    EXPECT_NE(parsed.error().text.rfind("Scan: ", 0), 0u);
  }
}

}  // namespace
