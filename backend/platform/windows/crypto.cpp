// Hashes, HMAC, PBKDF2 and secure random bytes from Windows' CNG (bcrypt); the only file that
// calls it.
#include "platform/crypto.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace platform {
namespace {

// Same test as NT_SUCCESS: a negative status, one with the high bit set, is a failure, and zero or
// any positive status passes.
bool succeeded(NTSTATUS status) { return status >= 0; }

// An algorithm provider, closed on every way out.
class Provider {
 public:
  // On failure the handle is reset to null, which callers test through get() and which the
  // destructor skips.
  Provider(const wchar_t* algorithm, ULONG flags) {
    if (!succeeded(::BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags))) {
      handle_ = nullptr;
    }
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() {
    if (handle_ != nullptr) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// CNG wants a non-const byte pointer even for input it only reads.
PUCHAR bytes_of(std::string_view data) {
  // A static byte gives an empty view a valid address; every caller passes a length of zero
  // alongside it, so CNG never reads it.
  static UCHAR empty = 0;
  return data.empty() ? &empty : reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
}

// Key, password, salt and random-byte counts are checked with this before being cast to ULONG;
// hash input is split into pieces instead.
bool fits_ulong(std::size_t size) { return size <= static_cast<std::size_t>(ULONG_MAX); }

// The digest of `data` with `algorithm`, keyed when `key` is given (HMAC).
template <class Digest>
bool digest_into(Digest& out, const wchar_t* algorithm, const std::string_view* key,
                 std::string_view data) {
  // The HMAC flag is set only when a key is given, so the same algorithm name yields a keyed MAC,
  // and the key itself goes to BCryptCreateHash below.
  Provider provider(algorithm, key != nullptr ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
  if (provider.get() == nullptr) return false;
  if (key != nullptr && !fits_ulong(key->size())) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // A null hash-object buffer of length 0 lets CNG allocate the object itself; once this succeeds,
  // every path below destroys the hash before returning.
  if (!succeeded(::BCryptCreateHash(provider.get(), &hash, nullptr, 0,
                                    key != nullptr ? bytes_of(*key) : nullptr,
                                    key != nullptr ? static_cast<ULONG>(key->size()) : 0, 0))) {
    return false;
  }
  bool ok = true;
  // Fed in pieces that fit a ULONG.
  do {
    // Pieces are at most 2^30 bytes, so 3 GiB of data goes in as three 1 GiB pieces; the do-while
    // still makes one zero-length call for empty input before finishing.
    const std::size_t piece = std::min<std::size_t>(data.size(), 1u << 30);
    ok = succeeded(::BCryptHashData(hash, bytes_of(data.substr(0, piece)),
                                    static_cast<ULONG>(piece), 0));
    data.remove_prefix(piece);
  } while (ok && !data.empty());
  // Finishes only if every piece went in; out.size() must equal the algorithm's digest length or
  // the call fails.
  ok = ok && succeeded(::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  ::BCryptDestroyHash(hash);
  return ok;
}

}  // namespace

Result<Sha256Digest> sha256(std::string_view data) {
  Sha256Digest out{};
  if (!digest_into(out, BCRYPT_SHA256_ALGORITHM, nullptr, data)) {
    return Error{"crypto: SHA-256 failed", {}};
  }
  return out;
}

Result<Md5Digest> md5(std::string_view data) {
  Md5Digest out{};
  if (!digest_into(out, BCRYPT_MD5_ALGORITHM, nullptr, data)) {
    return Error{"crypto: MD5 failed", {}};
  }
  return out;
}

Result<Sha256Digest> hmac_sha256(std::string_view key, std::string_view data) {
  Sha256Digest out{};
  if (!digest_into(out, BCRYPT_SHA256_ALGORITHM, &key, data)) {
    return Error{"crypto: HMAC-SHA-256 failed", {}};
  }
  return out;
}

Result<Sha256Digest> pbkdf2_hmac_sha256(std::string_view password, std::string_view salt,
                                        std::uint32_t iterations) {
  Sha256Digest out{};
  // BCryptDeriveKeyPBKDF2 takes its PRF as a provider opened with the HMAC flag.
  Provider prf(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  // Zero iterations is rejected before CNG is called; the derived key fills `out` exactly.
  if (iterations == 0 || prf.get() == nullptr || !fits_ulong(password.size()) ||
      !fits_ulong(salt.size()) ||
      !succeeded(::BCryptDeriveKeyPBKDF2(prf.get(), bytes_of(password),
                                         static_cast<ULONG>(password.size()), bytes_of(salt),
                                         static_cast<ULONG>(salt.size()), iterations, out.data(),
                                         static_cast<ULONG>(out.size()), 0))) {
    return Error{"crypto: PBKDF2-HMAC-SHA-256 failed", {}};
  }
  return out;
}

Result<std::string> random_bytes(std::size_t count) {
  std::string out(count, '\0');
  // A count of zero returns the empty string without calling CNG.
  if (count == 0) return out;
  // A null algorithm handle together with BCRYPT_USE_SYSTEM_PREFERRED_RNG uses the system's
  // default generator without opening a provider.
  if (!fits_ulong(count) ||
      !succeeded(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                   static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return Error{"crypto: random bytes failed", {}};
  }
  return out;
}

}  // namespace platform
