// Known-answer tests for the OS crypto layer, plus the shape of its random output.
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Renders any sequence of bytes as lowercase hex, two digits per byte, so a digest can be compared
// with a fixed string; for example, a byte of 10 becomes "0a" and a 32-byte digest becomes 64
// characters.
template <class Digest>
std::string hex(const Digest& digest) {
  std::string out;
  // Three characters hold two hex digits plus the null that snprintf always writes.
  char buffer[3];
  for (const auto byte : digest) {
    // The cast to unsigned keeps a byte from printing with a sign; this matters when the digest's
    // element type is a signed char.
    std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>(byte));
    out += buffer;
  }
  return out;
}

// Both an ordinary input and the empty input are checked, so a zero-length message must also hash
// correctly.
TEST(Crypto, Sha256KnownAnswers) {
  struct Case {
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto& c : cases) {
    const auto digest = platform::sha256(c.data);
    // ASSERT ends the test here, so value() is never read from a failed result.
    ASSERT_TRUE(digest.ok()) << digest.error().text;
    EXPECT_EQ(hex(digest.value()), c.expected) << '"' << c.data << '"';
  }
}

TEST(Crypto, Md5KnownAnswers) {
  const auto empty = platform::md5("");
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  EXPECT_EQ(hex(empty.value()), "d41d8cd98f00b204e9800998ecf8427e");
  const auto abc = platform::md5("abc");
  ASSERT_TRUE(abc.ok()) << abc.error().text;
  EXPECT_EQ(hex(abc.value()), "900150983cd24fb0d6963f7d28e17f72");
}

// Each case carries a name, which the messages below print so a failure shows which key and data
// pair broke.
TEST(Crypto, HmacSha256KnownAnswers) {
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    std::string expected;
  };
  const Case cases[] = {
      {"rfc 4231 case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // An empty password makes an empty key in SCRAM.
      {"empty key and data", "", "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    const auto mac = platform::hmac_sha256(c.key, c.data);
    ASSERT_TRUE(mac.ok()) << c.name << ": " << mac.error().text;
    EXPECT_EQ(hex(mac.value()), c.expected) << c.name;
  }
}

// The password and salt stay fixed and only the iteration count changes, so the second answer
// shows that the count is applied beyond one round.
TEST(Crypto, Pbkdf2HmacSha256KnownAnswers) {
  struct Case {
    std::uint32_t iterations;
    std::string expected;
  };
  const Case cases[] = {
      {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  for (const auto& c : cases) {
    const auto key = platform::pbkdf2_hmac_sha256("password", "salt", c.iterations);
    ASSERT_TRUE(key.ok()) << key.error().text;
    EXPECT_EQ(hex(key.value()), c.expected) << c.iterations << " iterations";
  }
}

// A count of zero must fail with this exact text rather than return a key.
TEST(Crypto, Pbkdf2RejectsZeroIterations) {
  const auto key = platform::pbkdf2_hmac_sha256("password", "salt", 0);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().text, "crypto: PBKDF2-HMAC-SHA-256 failed");
}

TEST(Crypto, RandomBytesHaveTheRequestedLength) {
  // A count of 0 is included, so an empty request must succeed with an empty result.
  for (const std::size_t count : {0u, 1u, 18u, 1000u}) {
    const auto bytes = platform::random_bytes(count);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text;
    EXPECT_EQ(bytes.value().size(), count);
  }
  // Two 32-byte draws must differ; equal output would mean the bytes repeat between calls.
  const auto first = platform::random_bytes(32);
  const auto second = platform::random_bytes(32);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first.value(), second.value());
}

}  // namespace
