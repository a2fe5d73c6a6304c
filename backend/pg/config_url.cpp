// Connection URL reader: scheme, user information, host and port, path, query (RFC 3986 as
// PostgreSQL's connection URIs use it; one host, no fragment).
#include "pg/config_url.hpp"

#include <algorithm>

namespace pg {

namespace {

// Both prefixes are matched case-sensitively and include the "//", so the authority begins right
// after them.
constexpr std::string_view long_scheme = "postgresql://";
constexpr std::string_view short_scheme = "postgres://";

// Errors from the URL reader carry an empty SQLSTATE.
platform::Error url_error(std::string text) { return platform::Error{std::move(text), {}}; }

// Value of one hex digit in either case, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for empty text, so a URL without a port passes the port check.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `part` names where the text came from; the message never echoes the text itself.
platform::Result<std::string> percent_decode(std::string_view text, std::string_view part) {
  // Decoding only shrinks the text (three bytes become one), so the input size is enough room.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist and be hex: a trailing "%" or "%4", or "%G1", is an error rather than
    // kept literally.
    int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return url_error("invalid percent-encoding in " + std::string(part));
    }
    // A NUL would cut the value short in the start-up message.
    if (high == 0 && low == 0) return url_error("%00 is not allowed in " + std::string(part));
    // For example "%2F" gives 2 * 16 + 15 = 47, '/'; i then moves past both digits, so a decoded
    // byte is never decoded again and "%2541" yields "%41", not "A".
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool is_secret_key(std::string_view key) { return key == "password" || key == "sslpassword"; }

platform::MaybeError read_host_port(std::string_view text, ConnUrl& url) {
  std::string_view host;
  std::string_view port;
  // Bracketed host: "[::1]:5432" gives host "::1" and port "5432"; the text inside the brackets is
  // not percent-decoded.
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return url_error("missing \"]\" after IPv6 host");
    host = text.substr(1, close - 1);
    std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return url_error("unexpected text after \"]\" in host");
      port = after.substr(1);
    }
    // Only hex digits, '.' and ':' pass, with at least one ':'; no fuller address check is made.
    bool has_colon = false;
    for (char c : host) {
      if (c == ':') {
        has_colon = true;
      } else if (c != '.' && hex_value(c) < 0) {
        return url_error("invalid IPv6 address in host");
      }
    }
    if (!has_colon) return url_error("invalid IPv6 address in host");
    url.host = std::string(host);
  } else {
    // An unbracketed host splits at the first ':', so "db:5432" gives "db" and "5432"; an empty
    // host is allowed.
    std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
    if (host.find_first_of("[]") != std::string_view::npos) {
      return url_error("invalid \"[\" or \"]\" in host");
    }
    auto decoded = percent_decode(host, "the host");
    if (!decoded) return decoded.error();
    url.host = std::move(decoded).value();
  }
  // Applies to both host forms; a sign or blank fails, and an empty port stays empty.
  if (!all_digits(port)) return url_error("port after host is not a number");
  url.port = std::string(port);
  return std::nullopt;
}

// `offset` is where `text` starts in the whole setting, for the secret spans.
platform::MaybeError read_user_info(std::string_view text, std::size_t offset, ConnUrl& url) {
  // The first ':' splits user from password, so a password may contain an unencoded ':' but the
  // user name may not.
  std::size_t colon = text.find(':');
  auto user = percent_decode(text.substr(0, colon), "the user name");
  if (!user) return user.error();
  // An empty user name leaves user absent rather than set to an empty string.
  if (!user.value().empty()) url.user = std::move(user).value();
  if (colon == std::string_view::npos) return std::nullopt;

  std::string_view raw = text.substr(colon + 1);
  auto password = percent_decode(raw, "the password");
  if (!password) return password.error();
  url.password = std::move(password).value();
  url.secrets.push_back({offset + colon + 1, raw.size()});
  return std::nullopt;
}

platform::MaybeError read_query(std::string_view text, std::size_t offset, ConnUrl& url) {
  std::size_t start = 0;
  // The '<=' lets a last empty item after a trailing '&' be seen and skipped; "a=1&&b=2" yields
  // two pairs.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    if (!item.empty()) {
      std::size_t equals = item.find('=');
      auto key = percent_decode(item.substr(0, equals), "a query parameter");
      if (!key) return key.error();
      if (key.value().empty()) return url_error("query parameter without a name");
      // A key without '=' gets an empty value, and a secret key written that way records no span
      // because there is no value text.
      std::string_view raw_value =
          equals == std::string_view::npos ? std::string_view{} : item.substr(equals + 1);
      auto value = percent_decode(raw_value, "a query parameter");
      if (!value) return value.error();
      if (is_secret_key(key.value()) && equals != std::string_view::npos) {
        // Begin counts from the whole URL: the query's offset, the item's start, then just past
        // '='.
        url.secrets.push_back({offset + start + equals + 1, raw_value.size()});
      }
      url.query.emplace_back(std::move(key).value(), std::move(value).value());
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool looks_like_conn_url(std::string_view text) {
  return text.starts_with(long_scheme) || text.starts_with(short_scheme);
}

platform::Result<ConnUrl> parse_conn_url(std::string_view text) {
  if (!looks_like_conn_url(text)) return url_error("not a postgresql:// or postgres:// URL");
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return url_error("control character in URL");
    if (byte == ' ') return url_error("a blank must be percent-encoded as %20");
    // A raw '#' is most often part of a password, so refuse it rather than drop the rest.
    if (byte == '#') return url_error("\"#\" must be percent-encoded as %23");
  }

  ConnUrl url;
  std::size_t pos = text.starts_with(long_scheme) ? long_scheme.size() : short_scheme.size();
  std::size_t authority_end = text.find_first_of("/?", pos);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  std::string_view authority = text.substr(pos, authority_end - pos);

  // The last '@' ends the user information, so an unencoded '@' in a password still works.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (auto err = read_user_info(authority.substr(0, at), pos, url)) return *err;
    authority = authority.substr(at + 1);
  }
  if (auto err = read_host_port(authority, url)) return *err;

  // A '?' cannot fall inside the authority, so searching from its end finds the query start; the
  // path lies between them.
  std::size_t query_start = text.find('?', authority_end);
  std::size_t path_end = query_start == std::string_view::npos ? text.size() : query_start;
  std::string_view path = text.substr(authority_end, path_end - authority_end);
  // Leading slashes are dropped: "//db" gives "db"; an all-slash path gives an empty name because
  // npos is capped at the size.
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  auto database = percent_decode(path, "the database name");
  if (!database) return database.error();
  url.database = std::move(database).value();

  if (query_start != std::string_view::npos) {
    if (auto err = read_query(text.substr(query_start + 1), query_start + 1, url)) return *err;
  }
  return url;
}

}  // namespace pg
