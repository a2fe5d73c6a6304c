// UTF-8 to UTF-16 for the Windows console: valid text unchanged, one U+FFFD per ill-formed
// part, the way a careful decoder marks them.
#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Valid sequences map one code point each, and the four-byte one becomes a surrogate pair. A lead
// with a valid but unfinished continuation gives one U+FFFD, and the next byte is decoded afresh.
// Where the second byte is already out of range for its lead, the lead alone is the maximal
// subpart, so each byte becomes its own U+FFFD.
TEST(Utf16, Conversion) {
  const struct {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"empty", "", u""},
      {"ascii with line feed", "Session found: {x}\n", u"Session found: {x}\n"},
      {"nul byte kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       u"\u00E9 \u20AC \U0001F600"},
      {"edges of the ranges",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
      {"lone continuation byte", "a\x80" "b", u"a\uFFFDb"},
      {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "x\xE2\x82", u"x\uFFFD"},
      {"truncated four-byte form before ASCII", "\xF0\x9F\x98" "a", u"\uFFFDa"},
      {"truncated form before a new lead", "\xE2\x82\xC3\xA9", u"\uFFFD\u00E9"},
      // The Unicode Standard's own example of maximal subparts.
      {"standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16) << c.name;
  }
}

}  // namespace
