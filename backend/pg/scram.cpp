// SCRAM-SHA-256 client exchange without channel binding (RFC 5802 sections 3, 5 and 7;
// RFC 7677), as PostgreSQL runs it over its SASL authentication messages.
#include "pg/scram.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pg/base64.hpp"
#include "platform/crypto.hpp"

namespace pg {

using platform::Error;
using platform::MaybeError;
using platform::Result;

namespace {

// No channel binding, no authorization identity.
constexpr std::string_view kGs2Header = "n,,";
// 18 is a multiple of 3, so the base64 text of the nonce needs no '=' padding. The base64 alphabet
// holds no ',', which a nonce must not contain.
constexpr std::size_t kRandomNonceBytes = 18;

Error server_first_error(std::string_view what) {
  return Error{"invalid SCRAM server-first-message: " + std::string(what), {}};
}

Error server_final_error(std::string_view what) {
  return Error{"invalid SCRAM server-final-message: " + std::string(what), {}};
}

// There is always at least one part, so parts[0] exists even for an empty message, and a trailing
// comma gives an empty last part. Example: "r=a,s=b" gives "r=a" and "s=b".
std::vector<std::string_view> split_attributes(std::string_view message) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t comma = message.find(',');
    parts.push_back(message.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    message.remove_prefix(comma + 1);
  }
}

// The value of "<name>=<value>", or nothing when the attribute has another name.
std::optional<std::string_view> attribute_value(std::string_view attribute, char name) {
  // A bare "r=" matches and gives an empty value.
  if (attribute.size() < 2 || attribute[0] != name || attribute[1] != '=') return std::nullopt;
  return attribute.substr(2);
}

// RFC 5802's "printable": visible ASCII except ','.
bool is_printable(std::string_view text) {
  for (const char c : text) {
    // Bytes above 0x7e fail whether char is signed, where they compare below 0x21, or unsigned.
    if (c < 0x21 || c > 0x7e || c == ',') return false;
  }
  return true;
}

// A decimal number without sign or leading zero, 1 to 2^32 - 1.
std::optional<std::uint32_t> parse_iteration_count(std::string_view text) {
  // Example: "4096" gives 4096, while "0", "01", "+1" and "" give nothing.
  if (text.empty() || text[0] < '1' || text[0] > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value never overflows. "4294967296" is refused at
    // its last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// SCRAM's saslname: ',' and '=' would break the message, so they travel escaped.
std::string escape_user(std::string_view user) {
  std::string out;
  for (const char c : user) {
    if (c == ',') {
      // Example: "a,b=c" becomes "a=2Cb=3Dc".
      out += "=2C";
    } else if (c == '=') {
      out += "=3D";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view bytes_of(const platform::Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Runs over the whole length whatever the contents, so the time taken says nothing about
// how much of a forged signature was right.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // Only a difference in length returns early.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

// client_first_bare_ is built once because the same text must appear both in client_first_message
// and in the AuthMessage signed later. A nonce holding ',' would break both.
ScramClient::ScramClient(std::string password, std::string client_nonce, std::string scram_user)
    : password_(std::move(password)),
      client_nonce_(std::move(client_nonce)),
      client_first_bare_("n=" + escape_user(scram_user) + ",r=" + client_nonce_) {}

// No user name is given, so the bare message is "n=,r=<nonce>". A failure of the generator is
// passed on as the error.
Result<ScramClient> ScramClient::with_random_nonce(std::string password) {
  auto random = platform::random_bytes(kRandomNonceBytes);
  if (!random) return random.error();
  return ScramClient(std::move(password), encode_base64(random.value()));
}

std::string ScramClient::client_first_message() const {
  return std::string(kGs2Header) + client_first_bare_;
}

Result<std::string> ScramClient::client_final_message(std::string_view server_first) {
  // Cleared first, so any failed check below leaves verify_server_final refusing.
  expected_server_signature_.clear();
  const std::vector<std::string_view> parts = split_attributes(server_first);
  // A leading m= extension is checked before the nonce so that it gets its own error.
  if (attribute_value(parts[0], 'm')) {
    return server_first_error("mandatory extension is not supported");
  }
  const auto nonce = attribute_value(parts[0], 'r');
  if (!nonce) return server_first_error("expected r=<nonce> first");
  const auto salt_text = parts.size() > 1 ? attribute_value(parts[1], 's') : std::nullopt;
  if (!salt_text) return server_first_error("expected s=<salt> after the nonce");
  const auto iteration_text = parts.size() > 2 ? attribute_value(parts[2], 'i') : std::nullopt;
  if (!iteration_text) return server_first_error("expected i=<iteration count> after the salt");
  // Exactly three attributes are allowed, in the order r, s, i. A trailing comma counts as a
  // fourth.
  if (parts.size() > 3) {
    return server_first_error("unexpected attributes after the iteration count");
  }

  if (!is_printable(*nonce)) return server_first_error("nonce holds a non-printable character");
  // The server's nonce must start with ours and add at least one character.
  if (nonce->size() <= client_nonce_.size() ||
      nonce->substr(0, client_nonce_.size()) != client_nonce_) {
    return Error{"SCRAM server nonce does not extend the client nonce", {}};
  }
  if (salt_text->empty()) return server_first_error("empty salt");
  const std::optional<std::string> salt = decode_base64(*salt_text);
  if (!salt) return server_first_error("salt is not valid base64");
  const std::optional<std::uint32_t> iterations = parse_iteration_count(*iteration_text);
  if (!iterations) {
    return server_first_error("iteration count is not a positive 32-bit integer");
  }

  // No SASLprep: the password is used as given, which is what PostgreSQL checks against for
  // any ASCII password.
  const auto salted_password = platform::pbkdf2_hmac_sha256(password_, *salt, *iterations);
  if (!salted_password) return salted_password.error();
  // SaltedPassword comes from PBKDF2 over the salt and iteration count. ClientKey and ServerKey
  // are HMACs of it over fixed labels, and StoredKey is the SHA-256 hash of ClientKey.
  const auto client_key = platform::hmac_sha256(bytes_of(salted_password.value()), "Client Key");
  if (!client_key) return client_key.error();
  const auto stored_key = platform::sha256(bytes_of(client_key.value()));
  if (!stored_key) return stored_key.error();
  const auto server_key = platform::hmac_sha256(bytes_of(salted_password.value()), "Server Key");
  if (!server_key) return server_key.error();

  // c= carries the base64 of the GS2 header, and r= carries the server's full nonce.
  const std::string without_proof = "c=" + encode_base64(kGs2Header) + ",r=" + std::string(*nonce);
  const std::string auth_message =
      client_first_bare_ + "," + std::string(server_first) + "," + without_proof;

  // Both signatures are computed over the same AuthMessage: client-first-bare, the server-first
  // text exactly as received, and the final message without its proof.
  const auto client_signature = platform::hmac_sha256(bytes_of(stored_key.value()), auth_message);
  if (!client_signature) return client_signature.error();
  const auto server_signature = platform::hmac_sha256(bytes_of(server_key.value()), auth_message);
  if (!server_signature) return server_signature.error();

  platform::Sha256Digest proof = client_key.value();
  // The proof is ClientKey XOR ClientSignature, taken byte by byte over the digest.
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] ^= client_signature.value()[i];

  // Kept as raw bytes, not base64, for the comparison in verify_server_final.
  expected_server_signature_ = std::string(bytes_of(server_signature.value()));
  return without_proof + ",p=" + encode_base64(bytes_of(proof));
}

MaybeError ScramClient::verify_server_final(std::string_view server_final) const {
  // An empty expectation means client_final_message has not yet succeeded.
  if (expected_server_signature_.empty()) {
    return Error{"SCRAM server-final-message came before the client-final-message", {}};
  }
  const std::vector<std::string_view> parts = split_attributes(server_final);
  // An e= answer is reported with the server's own text, before any signature check.
  if (const auto server_error = attribute_value(parts[0], 'e')) {
    return Error{"SCRAM server error: " + std::string(*server_error), {}};
  }
  const auto signature_text = attribute_value(parts[0], 'v');
  if (!signature_text) return server_final_error("expected v=<signature> or e=<error>");
  // Only the single v= attribute is allowed.
  if (parts.size() > 1) return server_final_error("unexpected attributes after the signature");
  const std::optional<std::string> signature = decode_base64(*signature_text);
  if (!signature) return server_final_error("signature is not valid base64");
  // A decoded signature of the wrong length also fails here.
  if (!equal_in_constant_time(*signature, expected_server_signature_)) {
    return Error{"invalid SCRAM server signature", {}};
  }
  return std::nullopt;
}

}  // namespace pg
