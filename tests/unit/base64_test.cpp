// Base64 codec: RFC 4648 vectors, binary round trips and the inputs a strict decoder refuses.
#include "pg/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pg::encode_base64(c.bytes), c.text);
    EXPECT_EQ(pg::decode_base64(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryRemainder) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t length = 253; length <= 256; ++length) {
    const std::string bytes = all.substr(0, length);
    const std::string text = pg::encode_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(pg::decode_base64(text), bytes) << length << " bytes";
  }
}

TEST(Base64, RejectsMalformedText) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"length not a multiple of four", "Zm9vY"},
      {"missing padding", "Zg"},
      {"short padding", "Zg="},
      {"three padding characters", "Z==="},
      {"only padding", "===="},
      {"padding in the middle", "Zg==Zm9v"},
      {"padding inside a group", "Z=9v"},
      {"character outside the alphabet", "Zm9v!A=="},
      {"url-safe alphabet", "Zm-_"},
      {"line break", "Zm9v\nZm9v"},
      {"blank", "Zm 9v"},
      {"non-zero bits after one byte", "Zh=="},
      {"non-zero bits after two bytes", "Zm9="},
      {"non-ascii byte", "Zm9\xc3"},
      {"nul byte", std::string("Zm9\0", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pg::decode_base64(c.text), std::nullopt) << c.name;
  }
}

}  // namespace
