// Connection settings: gathers every setting into one map (URL over service over environment
// over defaults), checks and converts it into a Config, and masks passwords for error texts.
#include "pg/config.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "pg/config_passfile.hpp"
#include "pg/config_service.hpp"
#include "pg/config_url.hpp"
#include "platform/tls.hpp"

namespace pg {

namespace {

using Settings = std::map<std::string, std::string>;

// The variables of the client's environment and the settings they supply.
struct EnvSetting {
  std::string_view variable;
  std::string_view key;
};
constexpr EnvSetting env_settings[] = {
    {"PGHOST", "host"},
    {"PGPORT", "port"},
    {"PGDATABASE", "database"},
    {"PGUSER", "user"},
    {"PGPASSWORD", "password"},
    {"PGPASSFILE", "passfile"},
    {"PGSSLMODE", "sslmode"},
    {"PGSSLROOTCERT", "sslrootcert"},
    {"PGAPPNAME", "application_name"},
    {"PGOPTIONS", "options"},
    {"PGTZ", "timezone"},
    {"PGCONNECT_TIMEOUT", "connect_timeout"},
    {"PGTARGETSESSIONATTRS", "target_session_attrs"},
    {"PGMINPROTOCOLVERSION", "min_protocol_version"},
    {"PGMAXPROTOCOLVERSION", "max_protocol_version"},
    {"PGSERVICE", "service"},
    {"PGSERVICEFILE", "servicefile"},
};

// Settings the client acts on itself; every other key goes to the server at start-up.
const std::set<std::string, std::less<>> client_keys = {
    "host",
    "port",
    "database",
    "user",
    "password",
    "passfile",
    "service",
    "servicefile",
    "connect_timeout",
    "target_session_attrs",
    "min_protocol_version",
    "max_protocol_version",
    "sslmode",
    "sslrootcert",
    "sslcert",
    "sslkey",
    "sslpassword",
    "sslsni",
    "sslnegotiation",
    "krbsrvname",
    "krbspn",
};

// Modes that can run without TLS, and those that need it.
const std::set<std::string, std::less<>> plain_ssl_modes = {"disable", "allow", "prefer"};
const std::set<std::string, std::less<>> tls_ssl_modes = {"require", "verify-ca",
                                                          "verify-full"};

const std::map<std::string, TargetSessionAttrs, std::less<>> target_session_values = {
    {"any", TargetSessionAttrs::any},
    {"read-write", TargetSessionAttrs::read_write},
    {"read-only", TargetSessionAttrs::read_only},
    {"primary", TargetSessionAttrs::primary},
    {"standby", TargetSessionAttrs::standby},
    {"prefer-standby", TargetSessionAttrs::prefer_standby},
};

const std::map<std::string, std::int32_t, std::less<>> protocol_values = {
    {"3.0", protocol_version_3_0},
    {"3.2", protocol_version_3_2},
    {"latest", protocol_version_3_2},
};
constexpr std::string_view default_protocol = "3.0";

// The longest connect time-out: deadlines of this length still fit the clocks' ranges.
constexpr std::int64_t max_connect_timeout = std::numeric_limits<std::int32_t>::max();

constexpr std::string_view hidden_url_password = "xxxxx";
constexpr std::string_view hidden_keyword_password = "xxxxx";
constexpr std::string_view hidden_colon_stretch = ":xxxxxx@";

std::string canonical_key(std::string key) { return key == "dbname" ? "database" : key; }

platform::Error settings_error(std::string_view connStr, std::string_view message,
                               std::string_view cause = {}) {
  std::string text = "cannot parse `" + hide_password(connStr) + "`: " + std::string(message);
  if (!cause.empty()) text += " (" + std::string(cause) + ")";
  return platform::Error{std::move(text), {}};
}

// A text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0x0f]);
        } else {
          out.push_back(c);
        }
    }
  }
  out += '"';
  return out;
}

// The platform's own where a source is not given.
std::optional<std::string> env_value(const ConfigSources& sources, std::string_view name) {
  return sources.env ? sources.env(name) : platform::env(name);
}

platform::Result<std::string> read_whole_file(const ConfigSources& sources,
                                              const std::string& path) {
  return sources.read_file ? sources.read_file(path) : platform::read_file(path);
}

bool exists(const ConfigSources& sources, const std::string& path) {
  return sources.file_exists ? sources.file_exists(path) : platform::file_exists(path);
}

platform::MaybeError system_roots_problem(const ConfigSources& sources) {
  return sources.system_roots ? sources.system_roots() : platform::check_system_roots();
}

std::string os_user(const ConfigSources& sources) {
  return sources.os_user ? sources.os_user() : platform::os_user_name();
}

// The value of a setting, empty when no source gave one.
const std::string& setting(const Settings& settings, const std::string& key) {
  static const std::string none;
  auto it = settings.find(key);
  return it == settings.end() ? none : it->second;
}

// Empty variables count as unset.
Settings env_layer(const ConfigSources& sources) {
  Settings settings;
  for (const auto& [variable, key] : env_settings) {
    auto value = env_value(sources, variable);
    if (value && !value->empty()) settings[std::string(key)] = *value;
  }
  return settings;
}

// The URL's parts first, then its query, whose first value of each key wins over both.
Settings url_layer(const ConnUrl& url) {
  Settings given;
  if (url.user) given["user"] = *url.user;
  if (url.password) given["password"] = *url.password;
  if (!url.host.empty()) given["host"] = url.host;
  if (!url.port.empty()) given["port"] = url.port;
  if (!url.database.empty()) given["database"] = url.database;
  std::set<std::string> seen;
  for (const auto& [raw_key, value] : url.query) {
    std::string key = canonical_key(raw_key);
    if (seen.insert(key).second) given[key] = value;
  }
  return given;
}

// The named service's settings, or the cause of "failed to read service". A service file
// that cannot be read or parsed is reported by its path alone: its lines may hold a password.
platform::Result<Settings> service_layer(const ConfigSources& sources, const std::string& path,
                                         const std::string& name) {
  auto file_error = platform::Error{"failed to read service file: " + path, {}};
  if (path.empty()) return file_error;
  auto contents = read_whole_file(sources, path);
  if (!contents) return file_error;
  auto sections = parse_service_file(contents.value());
  if (!sections) return file_error;
  auto found = find_service(sections.value(), name);
  if (!found) return platform::Error{"unable to find service: " + name, {}};
  Settings settings;
  for (const auto& [raw_key, value] : *found) settings.emplace(canonical_key(raw_key), value);
  return settings;
}

// A layer's settings replace those of the layers below it, empty values included (an empty
// password in the URL still counts); the defaults then fill what is left empty.
void put_over(Settings& settings, const Settings& layer) {
  for (const auto& [key, value] : layer) settings[key] = value;
}

void fill_default(Settings& settings, const std::string& key, const std::string& value) {
  auto& slot = settings[key];
  if (slot.empty()) slot = value;
}

// The time-out's error cause, or nothing when `text` is one: whole seconds, digits with an
// optional leading '-' (so a negative value is named as such), no blanks, no '+'.
std::optional<std::string> timeout_problem(std::string_view text,
                                           std::optional<std::chrono::seconds>& timeout) {
  if (text.empty()) return std::nullopt;
  bool negative = text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return "invalid number " + quoted(text);
  std::int64_t value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return "invalid number " + quoted(text);
    if (!too_large) {
      value = value * 10 + (c - '0');
      too_large = value > max_connect_timeout;
    }
  }
  if (negative && (too_large || value != 0)) return "negative timeout";
  if (too_large) return "number " + quoted(text) + " is out of range";
  if (value != 0) timeout = std::chrono::seconds(value);
  return std::nullopt;
}

// The port's error cause, or nothing when `text` is a port number.
std::optional<std::string> port_problem(std::string_view text, std::uint16_t& port) {
  if (text.empty()) return "invalid port number \"\"";
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid port number " + quoted(text);
  }
  for (char c : text) {
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return "port number " + quoted(text) + " is out of range";
  }
  if (value == 0) return "outside range";
  port = static_cast<std::uint16_t>(value);
  return std::nullopt;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Keyword style: the value after "password=" (blanks allowed around '='), in single quotes
// or up to the next blank.
std::string hide_keyword_passwords(std::string_view text) {
  constexpr std::string_view keyword = "password";
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t found = text.find(keyword, pos);
    if (found == std::string_view::npos) break;
    std::size_t i = found + keyword.size();
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') {
      out.append(text.substr(pos, found + keyword.size() - pos));
      pos = found + keyword.size();
      continue;
    }
    ++i;
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t value_start = i;
    std::size_t value_end = value_start;
    if (i < text.size() && text[i] == '\'') {
      // An unclosed quote hides the rest of the text: where the secret ends is unknown.
      value_end = text.size();
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] == '\\') {
          ++j;
        } else if (text[j] == '\'') {
          value_end = j + 1;
          break;
        }
      }
    } else {
      while (value_end < text.size() && !is_blank(text[value_end])) ++value_end;
    }
    out.append(text.substr(pos, value_start - pos));
    if (value_end > value_start) out.append(hidden_keyword_password);
    pos = value_end;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// Every ":...@" stretch holding neither ':' nor '@', the way a password sits in user info.
std::string hide_colon_stretches(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t colon = text.find(':', pos);
    if (colon == std::string_view::npos) break;
    std::size_t stop = text.find_first_of(":@", colon + 1);
    if (stop != std::string_view::npos && text[stop] == '@' && stop > colon + 1) {
      out.append(text.substr(pos, colon - pos));
      out.append(hidden_colon_stretch);
      pos = stop + 1;
    } else {
      out.append(text.substr(pos, colon + 1 - pos));
      pos = colon + 1;
    }
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// A settings error's message and cause.
struct Problem {
  std::string message;
  std::string cause;
};

std::optional<Problem> protocol_problem(const Settings& settings, const std::string& key,
                                        std::int32_t& version) {
  const std::string& text = setting(settings, key);
  auto found = protocol_values.find(text.empty() ? default_protocol : std::string_view(text));
  if (found == protocol_values.end()) {
    return Problem{"invalid " + key, "unknown value " + quoted(text)};
  }
  version = found->second;
  return std::nullopt;
}

// Every setting that has a fixed form: the time-out, the port, then the others in the order
// the environment lists them. The values become the Config's.
std::optional<Problem> check_settings(const Settings& settings, Config& config) {
  if (auto problem = timeout_problem(setting(settings, "connect_timeout"),
                                     config.connect_timeout)) {
    return Problem{"invalid connect_timeout", *problem};
  }
  if (auto problem = port_problem(setting(settings, "port"), config.port)) {
    return Problem{"invalid port", *problem};
  }
  if (const std::string& attrs = setting(settings, "target_session_attrs"); !attrs.empty()) {
    auto found = target_session_values.find(attrs);
    if (found == target_session_values.end()) {
      return Problem{"invalid target_session_attrs", "unknown value " + quoted(attrs)};
    }
    config.target_session_attrs = found->second;
  }
  if (auto problem =
          protocol_problem(settings, "min_protocol_version", config.min_protocol_version)) {
    return problem;
  }
  if (auto problem =
          protocol_problem(settings, "max_protocol_version", config.max_protocol_version)) {
    return problem;
  }
  if (config.min_protocol_version > config.max_protocol_version) {
    auto shown = [&](const std::string& key) {
      const std::string& text = setting(settings, key);
      return quoted(text.empty() ? default_protocol : std::string_view(text));
    };
    return Problem{"invalid min_protocol_version",
                   shown("min_protocol_version") + " is above max_protocol_version " +
                       shown("max_protocol_version")};
  }
  if (const std::string& mode = setting(settings, "sslmode");
      !mode.empty() && !plain_ssl_modes.contains(mode) && !tls_ssl_modes.contains(mode)) {
    return Problem{"invalid sslmode", "unknown value " + quoted(mode)};
  }
  return std::nullopt;
}

// The root certificate, before the TLS mode is looked at. "system" turns TLS on; any
// other value names a file that must hold PEM certificates, read even when TLS stays off.
// Without a value, the default file counts only when it exists.
std::optional<Problem> check_root_certificate(const Settings& settings,
                                              const ConfigSources& sources, Config& config) {
  std::string rootcert = setting(settings, "sslrootcert");
  if (rootcert.empty() && !sources.defaults.rootcert.empty() &&
      exists(sources, sources.defaults.rootcert)) {
    rootcert = sources.defaults.rootcert;
  }
  if (rootcert.empty()) return std::nullopt;
  const std::string message = "failed to configure TLS";
  if (rootcert == "system") {
    if (auto err = system_roots_problem(sources)) {
      return Problem{message, "unable to load system certificate pool: " + err->text};
    }
    config.tls = true;
    return std::nullopt;
  }
  auto contents = read_whole_file(sources, rootcert);
  if (!contents) return Problem{message, "unable to read CA file: " + contents.error().text};
  auto count = platform::count_pem_certificates(contents.value());
  if (!count || count.value() == 0) return Problem{message, "unable to add CA to cert pool"};
  return std::nullopt;
}

}  // namespace

ConfigSources ConfigSources::from_platform() {
  // The functions stay empty: each stands for the platform's own.
  ConfigSources sources;
  sources.defaults = platform::client_file_defaults();
  return sources;
}

platform::Result<Config> parse_config(std::string_view connStr, const ConfigSources& sources) {
  auto url = parse_conn_url(connStr);
  if (!url) return settings_error(connStr, "failed to parse as URL", url.error().text);

  // URL over service over environment over defaults; the URL and the environment name the
  // service and its file.
  Settings settings = env_layer(sources);
  const Settings from_url = url_layer(url.value());
  put_over(settings, from_url);
  if (const std::string service = setting(settings, "service"); !service.empty()) {
    std::string path = setting(settings, "servicefile");
    if (path.empty()) path = sources.defaults.servicefile;
    auto from_service = service_layer(sources, path, service);
    if (!from_service) {
      return settings_error(connStr, "failed to read service", from_service.error().text);
    }
    put_over(settings, from_service.value());
    put_over(settings, from_url);
  }
  fill_default(settings, "host", "localhost");
  fill_default(settings, "port", "5432");
  if (setting(settings, "user").empty()) settings["user"] = os_user(sources);
  fill_default(settings, "database", settings["user"]);
  fill_default(settings, "passfile", sources.defaults.passfile);

  Config config;
  if (auto problem = check_settings(settings, config)) {
    return settings_error(connStr, problem->message, problem->cause);
  }
  if (auto problem = check_root_certificate(settings, sources, config)) {
    return settings_error(connStr, problem->message, problem->cause);
  }
  // The TLS mode, once the root certificate has had its say: TLS only ever runs verified.
  if (const std::string& mode = setting(settings, "sslmode");
      tls_ssl_modes.contains(mode) && !config.tls) {
    return settings_error(connStr, "failed to configure TLS",
                          "sslmode " + quoted(mode) +
                              " needs TLS, which this client runs only with sslrootcert=system");
  }

  config.host = settings["host"];
  config.user = settings["user"];
  config.database = settings["database"];
  config.password = settings["password"];

  if (config.password.empty() && !settings["passfile"].empty()) {
    // A missing or unreadable password file simply gives no password.
    auto contents = read_whole_file(sources, settings["passfile"]);
    if (contents) {
      std::string port_text = std::to_string(config.port);
      auto found = find_passfile_password(
          contents.value(), {config.host, port_text, config.database, config.user});
      if (found) config.password = *found;
    }
  }

  for (const auto& [key, value] : settings) {
    if (!client_keys.contains(key)) config.runtime_params.emplace_back(key, value);
  }
  return config;
}

std::string hide_password(std::string_view connStr) {
  if (looks_like_conn_url(connStr)) {
    auto url = parse_conn_url(connStr);
    if (url) {
      std::string out(connStr);
      const auto& secrets = url.value().secrets;
      // Back to front, so earlier spans keep their offsets.
      for (auto it = secrets.rbegin(); it != secrets.rend(); ++it) {
        out.replace(it->begin, it->size, hidden_url_password);
      }
      return out;
    }
  }
  return hide_colon_stretches(hide_keyword_passwords(connStr));
}

}  // namespace pg
