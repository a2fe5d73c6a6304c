// Hashes, HMAC and PBKDF2 from OpenSSL 3's libcrypto; secure random bytes straight from the
// kernel, which spares a short run OpenSSL's generator set-up.
#include "platform/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>

namespace platform {

namespace {

// OpenSSL takes lengths as int and may reject a null pointer even for zero bytes, so an empty
// view gets a valid address of its own.
const unsigned char* bytes_of(std::string_view data) {
  static const unsigned char empty = 0;
  return data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
}

bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

template <class Digest>
Result<Digest> digest_of(std::string_view data, const EVP_MD* md, const char* failure) {
  Digest out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes_of(data), data.size(), out.data(), &size, md, nullptr) != 1 ||
      size != out.size()) {
    return Error{failure, {}};
  }
  return out;
}

}  // namespace

Result<Sha256Digest> sha256(std::string_view data) {
  return digest_of<Sha256Digest>(data, EVP_sha256(), "crypto: SHA-256 failed");
}

Result<Md5Digest> md5(std::string_view data) {
  return digest_of<Md5Digest>(data, EVP_md5(), "crypto: MD5 failed");
}

Result<Sha256Digest> hmac_sha256(std::string_view key, std::string_view data) {
  Sha256Digest out{};
  unsigned int size = 0;
  if (!fits_int(key.size()) ||
      HMAC(EVP_sha256(), bytes_of(key), static_cast<int>(key.size()), bytes_of(data), data.size(),
           out.data(), &size) == nullptr ||
      size != out.size()) {
    return Error{"crypto: HMAC-SHA-256 failed", {}};
  }
  return out;
}

Result<Sha256Digest> pbkdf2_hmac_sha256(std::string_view password, std::string_view salt,
                                        std::uint32_t iterations) {
  Sha256Digest out{};
  if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX) ||
      !fits_int(password.size()) || !fits_int(salt.size()) ||
      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytes_of(password)),
                        static_cast<int>(password.size()), bytes_of(salt),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    return Error{"crypto: PBKDF2-HMAC-SHA-256 failed", {}};
  }
  return out;
}

Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      return Error{"crypto: random bytes failed", {}};
    }
  }
  return out;
}

}  // namespace platform
