// Base64 with the standard alphabet and padding (RFC 4648 section 4), as SCRAM carries its
// salt, proof and signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pg {

std::string encode_base64(std::string_view bytes);

// Strict: absent for any character outside the alphabet, a length that is not a multiple of
// four, misplaced padding or padding bits that are not zero. Callers word the error, since
// only they know which field was wrong.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace pg
