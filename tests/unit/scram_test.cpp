// SCRAM-SHA-256 client: the RFC 7677 exchange, PostgreSQL's empty-user form, and the errors
// for server messages that are malformed or fail verification.
#include "pg/scram.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pg/base64.hpp"

namespace {

// The password, client nonce, salt and iteration count together fix every proof and server
// signature these tests expect, so changing any of them invalidates all the base64 values written
// out below.
const std::string kPassword = "pencil";
const std::string kClientNonce = "rOprNGfwEbeRWgbNEkqO";
// The server nonce starts with the whole client nonce and adds characters after it, which is what
// client_final_message demands; two of the rejection cases break exactly this rule.
const std::string kServerNonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
const std::string kSalt = "W22ZaJ0SNY7soEsUEjb6gQ==";
// The well-formed server-first-message has nonce, salt and iteration count in that order with
// nothing after them; each malformed case below departs from this shape in one way.
const std::string kServerFirst = "r=" + kServerNonce + ",s=" + kSalt + ",i=4096";
// The signature expected for the named-user exchange; verify_server_final returns nullopt only
// when the v= value matches the one the client derived from the server-first-message.
const std::string kServerSignature = "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// The RFC 7677 section 3 client, with its user name.
pg::ScramClient rfc_client() { return pg::ScramClient(kPassword, kClientNonce, "user"); }

// Runs the client side in the order it needs: the first message, then the final message built from
// the server-first-message, then verification of the server-final-message.
TEST(Scram, Rfc7677Exchange) {
  pg::ScramClient client = rfc_client();
  // The "n,," header asks for no channel binding and names no authorization identity, and it is
  // signed along with the rest of the messages.
  EXPECT_EQ(client.client_first_message(), "n,,n=user,r=" + kClientNonce);

  const auto final_message = client.client_final_message(kServerFirst);
  // The streamed error text makes a parse or nonce failure readable in the test output instead of
  // a bare false.
  ASSERT_TRUE(final_message.ok()) << final_message.error().text;
  EXPECT_EQ(final_message.value(),
            "c=biws,r=" + kServerNonce + ",p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");

  EXPECT_EQ(client.verify_server_final("v=" + kServerSignature), std::nullopt);
}

// PostgreSQL's form sends an empty user name, which is signed as part of the AuthMessage;
// the expected values were worked out independently for that AuthMessage.
TEST(Scram, EmptyUserExchange) {
  // Built without a user name, so the first message carries an empty n= attribute; because that
  // attribute is signed, the proof and signature differ from the named-user test even with the
  // same nonces and salt.
  pg::ScramClient client(kPassword, kClientNonce);
  EXPECT_EQ(client.client_first_message(), "n,,n=,r=" + kClientNonce);

  const auto final_message = client.client_final_message(kServerFirst);
  ASSERT_TRUE(final_message.ok()) << final_message.error().text;
  EXPECT_EQ(final_message.value(),
            "c=biws,r=" + kServerNonce + ",p=qvT2SWdEH5Q06albL+hjSYuUhCG7VndFyzIb7CK4n9k=");
  EXPECT_EQ(client.verify_server_final("v=3HO6Qt1M4MKJrmlKaoOqLAI0/0TV0HZe7J9H3MBtSOg="),
            std::nullopt);
}

// The empty-user prefix fits because with_random_nonce takes only a password; 18 random bytes make
// exactly 24 base64 characters with no padding, since 18 is a multiple of 3.
TEST(Scram, RandomNonceIs18BytesInBase64) {
  const std::string prefix = "n,,n=,r=";
  std::string nonces[2];
  for (auto& nonce : nonces) {
    // Drawing the nonce can fail, so the client comes back as a result that is checked before use.
    const auto client = pg::ScramClient::with_random_nonce(kPassword);
    ASSERT_TRUE(client.ok()) << client.error().text;
    const std::string first = client.value().client_first_message();
    ASSERT_EQ(first.substr(0, prefix.size()), prefix);
    nonce = first.substr(prefix.size());
    EXPECT_EQ(nonce.size(), 24u);
    const auto raw = pg::decode_base64(nonce);
    ASSERT_TRUE(raw.has_value()) << nonce;
    EXPECT_EQ(raw->size(), 18u);
  }
  // Two separately drawn 144-bit nonces should not match; equal values would mean both clients got
  // the same bytes.
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST(Scram, RejectsMalformedServerFirst) {
  const std::string nonce = "r=" + kServerNonce;
  const std::string salt = "s=" + kSalt;
  struct Case {
    const char* name;
    std::string server_first;
    std::string error;
  };
  // Each case breaks one rule of the server-first grammar: r= must come first, so an empty message
  // and a salt-first message give the same error, and any attribute or even a bare comma after i=
  // is refused. A nonce equal to the client nonce is refused like one with a wrong first
  // character. The iteration count must be plain decimal with no sign, no leading zero and a value
  // above zero; 4294967296 is 2^32 and so does not fit in 32 bits.
  const Case cases[] = {
      {"empty", "", "invalid SCRAM server-first-message: expected r=<nonce> first"},
      {"wrong attribute order", salt + "," + nonce + ",i=4096",
       "invalid SCRAM server-first-message: expected r=<nonce> first"},
      {"mandatory extension", "m=ext," + nonce + "," + salt + ",i=4096",
       "invalid SCRAM server-first-message: mandatory extension is not supported"},
      {"missing salt", nonce + ",i=4096",
       "invalid SCRAM server-first-message: expected s=<salt> after the nonce"},
      {"missing iteration count", nonce + "," + salt,
       "invalid SCRAM server-first-message: expected i=<iteration count> after the salt"},
      {"trailing extension", kServerFirst + ",x=1",
       "invalid SCRAM server-first-message: unexpected attributes after the iteration count"},
      {"trailing comma", kServerFirst + ",",
       "invalid SCRAM server-first-message: unexpected attributes after the iteration count"},
      {"wrong nonce prefix", "r=XOprNGfwEbeRWgbNEkqO%hvY," + salt + ",i=4096",
       "SCRAM server nonce does not extend the client nonce"},
      {"nonce not longer than ours", "r=" + kClientNonce + "," + salt + ",i=4096",
       "SCRAM server nonce does not extend the client nonce"},
      {"nonce with a control character", nonce + "\x01," + salt + ",i=4096",
       "invalid SCRAM server-first-message: nonce holds a non-printable character"},
      {"empty salt", nonce + ",s=,i=4096", "invalid SCRAM server-first-message: empty salt"},
      {"salt not base64", nonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ=,i=4096",
       "invalid SCRAM server-first-message: salt is not valid base64"},
      {"zero iterations", nonce + "," + salt + ",i=0",
       "invalid SCRAM server-first-message: iteration count is not a positive 32-bit integer"},
      {"letters for iterations", nonce + "," + salt + ",i=abc",
       "invalid SCRAM server-first-message: iteration count is not a positive 32-bit integer"},
      {"negative iterations", nonce + "," + salt + ",i=-1",
       "invalid SCRAM server-first-message: iteration count is not a positive 32-bit integer"},
      {"empty iterations", nonce + "," + salt + ",i=",
       "invalid SCRAM server-first-message: iteration count is not a positive 32-bit integer"},
      {"leading zero", nonce + "," + salt + ",i=04096",
       "invalid SCRAM server-first-message: iteration count is not a positive 32-bit integer"},
      {"iterations past 32 bits", nonce + "," + salt + ",i=4294967296",
       "invalid SCRAM server-first-message: iteration count is not a positive 32-bit integer"},
  };
  for (const auto& c : cases) {
    // A fresh client for each case, so an earlier refusal cannot leave state behind that changes a
    // later error.
    pg::ScramClient client = rfc_client();
    const auto final_message = client.client_final_message(c.server_first);
    ASSERT_FALSE(final_message.ok()) << c.name;
    EXPECT_EQ(final_message.error().text, c.error) << c.name;
    // A refused server-first leaves nothing to verify against.
    EXPECT_TRUE(client.verify_server_final("v=" + kServerSignature).has_value()) << c.name;
  }
}

TEST(Scram, RejectsBadServerFinal) {
  // Decodes the valid signature and toggles the low bit of its last byte (index 31 of the 32-byte
  // SHA-256 value), so the message is well-formed base64 with a wrong value.
  std::string flipped = *pg::decode_base64(kServerSignature);
  flipped[31] ^= 0x01;
  // The first 31 bytes, re-encoded: valid base64 of the wrong length. It is refused as a bad
  // signature rather than as a parse error.
  const std::string truncated =
      pg::encode_base64(pg::decode_base64(kServerSignature)->substr(0, 31));
  struct Case {
    const char* name;
    std::string server_final;
    std::string error;
  };
  // "e=" carries the server's error name, which is reported after a fixed prefix. The "not base64"
  // case is the valid signature with its final padding character dropped.
  const Case cases[] = {
      {"server error", "e=other-error", "SCRAM server error: other-error"},
      {"flipped signature byte", "v=" + pg::encode_base64(flipped),
       "invalid SCRAM server signature"},
      {"short signature", "v=" + truncated, "invalid SCRAM server signature"},
      {"empty signature", "v=", "invalid SCRAM server signature"},
      {"signature not base64", "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4",
       "invalid SCRAM server-final-message: signature is not valid base64"},
      {"trailing extension", "v=" + kServerSignature + ",x=1",
       "invalid SCRAM server-final-message: unexpected attributes after the signature"},
      {"empty", "", "invalid SCRAM server-final-message: expected v=<signature> or e=<error>"},
      {"unknown attribute", "x=abc",
       "invalid SCRAM server-final-message: expected v=<signature> or e=<error>"},
  };
  // One client is shared by every case, so a failed verification must leave the expected signature
  // in place; otherwise later cases would get the "came before" error instead of their own.
  pg::ScramClient client = rfc_client();
  ASSERT_TRUE(client.client_final_message(kServerFirst).ok());
  for (const auto& c : cases) {
    const auto error = client.verify_server_final(c.server_final);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->text, c.error) << c.name;
  }
}

TEST(Scram, VerifyBeforeClientFinalIsAnError) {
  // The client is const, which shows verify_server_final does not change it; with no
  // client-final-message built, there is no signature to compare against.
  const pg::ScramClient client = rfc_client();
  const auto error = client.verify_server_final("v=" + kServerSignature);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text, "SCRAM server-final-message came before the client-final-message");
}

}  // namespace
