// Connection settings: gathers every setting into one map (URL over environment over
// defaults), checks and converts it into a Config, and masks passwords for error texts.
#include "pg/config.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "pg/config_passfile.hpp"
#include "pg/config_url.hpp"

namespace pg {

namespace {

using Settings = std::map<std::string, std::string>;

// Variables that supply a setting the connection URL leaves open.
struct EnvSetting {
  std::string_view variable;
  std::string_view key;
};
constexpr EnvSetting env_settings[] = {
    {"PGHOST", "host"},         {"PGPORT", "port"},
    {"PGDATABASE", "database"}, {"PGUSER", "user"},
    {"PGPASSWORD", "password"}, {"PGPASSFILE", "passfile"},
    {"PGSSLMODE", "sslmode"},   {"PGAPPNAME", "application_name"},
    {"PGOPTIONS", "options"},   {"PGTZ", "timezone"},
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
    "krbsrvname",
    "krbspn",
};

// Modes that can run without TLS, and those that need it.
const std::set<std::string, std::less<>> plain_ssl_modes = {"disable", "allow", "prefer"};
const std::set<std::string, std::less<>> tls_ssl_modes = {"require", "verify-ca",
                                                          "verify-full"};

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

void add_env_settings(Settings& settings, const ConfigSources& sources) {
  for (const auto& [variable, key] : env_settings) {
    auto value = sources.env ? sources.env(variable) : std::nullopt;
    if (value && !value->empty()) settings[std::string(key)] = *value;
  }
}

// The URL's parts first, then its query, whose first value of each key wins over both.
void add_url_settings(Settings& settings, const ConnUrl& url) {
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
  for (auto& [key, value] : given) settings[key] = std::move(value);
}

void fill_default(Settings& settings, const std::string& key, const std::string& value) {
  auto& slot = settings[key];
  if (slot.empty()) slot = value;
}

// The port's error cause, or nothing when `text` is a port number.
std::optional<std::string> port_problem(std::string_view text, std::uint16_t& port) {
  if (text.empty()) return "invalid port number \"\"";
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid port number \"" + std::string(text) + "\"";
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return "port number \"" + std::string(text) + "\" is out of range";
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

}  // namespace

ConfigSources ConfigSources::from_platform() {
  ConfigSources sources;
  sources.env = [](std::string_view name) { return platform::env(name); };
  sources.read_file = [](const std::string& path) { return platform::read_file(path); };
  sources.file_exists = [](const std::string& path) { return platform::file_exists(path); };
  sources.defaults = platform::client_file_defaults();
  sources.os_user = platform::os_user_name();
  return sources;
}

platform::Result<Config> parse_config(std::string_view connStr, const ConfigSources& sources) {
  auto url = parse_conn_url(connStr);
  if (!url) return settings_error(connStr, "failed to parse as URL", url.error().text);

  // A service file source belongs between the environment and the URL.
  Settings settings;
  add_env_settings(settings, sources);
  add_url_settings(settings, url.value());
  fill_default(settings, "host", "localhost");
  fill_default(settings, "port", "5432");
  fill_default(settings, "user", sources.os_user);
  fill_default(settings, "database", settings["user"]);
  fill_default(settings, "passfile", sources.defaults.passfile);

  Config config;
  if (auto problem = port_problem(settings["port"], config.port)) {
    return settings_error(connStr, "invalid port", *problem);
  }
  if (auto mode = settings.find("sslmode"); mode != settings.end() && !mode->second.empty()) {
    if (tls_ssl_modes.contains(mode->second)) {
      return settings_error(connStr, "failed to configure TLS",
                            "sslmode \"" + mode->second +
                                "\" needs TLS, which this client does not support");
    }
    if (!plain_ssl_modes.contains(mode->second)) {
      return settings_error(connStr, "invalid sslmode",
                            "unknown value \"" + mode->second + "\"");
    }
  }

  config.host = settings["host"];
  config.user = settings["user"];
  config.database = settings["database"];
  config.password = settings["password"];

  if (config.password.empty() && !settings["passfile"].empty() && sources.read_file) {
    // A missing or unreadable password file simply gives no password.
    auto contents = sources.read_file(settings["passfile"]);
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
