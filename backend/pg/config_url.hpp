// Reads a postgres:// or postgresql:// connection URL (RFC 3986) into its parts, keeping where
// each secret lies in the text so error messages can mask it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace pg {

// A stretch of the original text: [begin, begin + size).
struct TextSpan {
  std::size_t begin = 0;
  std::size_t size = 0;
};

struct ConnUrl {
  std::optional<std::string> user;      // absent when missing or empty
  std::optional<std::string> password;  // present when a colon follows the user, even if empty
  std::string host;                     // without IPv6 brackets; empty when not given
  std::string port;                     // digits only; empty when not given
  std::string database;                 // path less its leading slashes; empty when not given
  // Decoded key=value pairs in the order written, repeats included.
  std::vector<std::pair<std::string, std::string>> query;
  // Every secret in the text: the user-information password and password-like query values.
  std::vector<TextSpan> secrets;
};

// True when the text claims to be a URL by its scheme.
bool looks_like_conn_url(std::string_view text);

// The parts, or an error whose text is the reason alone (it never repeats bytes of the URL,
// which may belong to a password); the caller puts the setting in front of it.
platform::Result<ConnUrl> parse_conn_url(std::string_view text);

}  // namespace pg
