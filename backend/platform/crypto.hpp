// Hashes, MACs, key derivation and randomness from the OS's crypto library (never our own).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

Result<Sha256Digest> sha256(std::string_view data);
Result<Sha256Digest> hmac_sha256(std::string_view key, std::string_view data);
Result<Sha256Digest> pbkdf2_hmac_sha256(std::string_view password, std::string_view salt,
                                        std::uint32_t iterations);
Result<Md5Digest> md5(std::string_view data);
// `count` bytes from the OS's cryptographically secure generator.
Result<std::string> random_bytes(std::size_t count);

}  // namespace platform
