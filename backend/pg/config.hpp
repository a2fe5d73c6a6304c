// The connection settings: read from a connection URL, completed from a named service, the
// environment, the password file and the client's defaults, and checked before anything goes
// on the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pg/messages.hpp"
#include "platform/environment.hpp"
#include "platform/result.hpp"

namespace pg {

// What the server must be, checked after log-in.
enum class TargetSessionAttrs { any, read_write, read_only, primary, standby, prefer_standby };

struct Config {
  std::string host;  // as given; attempts name it in their error lines
  std::uint16_t port = 5432;
  std::string user;
  std::string password;
  std::string database;
  // Settings the client does not keep for itself travel to the server in the start-up
  // message beside `user` and `database` (application_name, options, timezone, ...).
  std::vector<std::pair<std::string, std::string>> runtime_params;

  // Bounds each attempt (TCP, TLS, log-in) on its own; absent: nothing bounds it.
  std::optional<std::chrono::seconds> connect_timeout;
  TargetSessionAttrs target_session_attrs = TargetSessionAttrs::any;
  std::int32_t min_protocol_version = protocol_version_3_0;
  std::int32_t max_protocol_version = protocol_version_3_0;
  // Raised only by the root certificate "system": TLS with the system's roots, the chain and
  // the host name verified.
  bool tls = false;
};

// Everything the settings may be completed from; injectable so tests need no real environment.
// An empty function stands for the platform's own.
struct ConfigSources {
  std::function<std::optional<std::string>(std::string_view)> env;
  std::function<platform::Result<std::string>(const std::string&)> read_file;
  std::function<bool(const std::string&)> file_exists;
  // Whether the system's trusted roots can be loaded (root certificate "system").
  std::function<platform::MaybeError()> system_roots;
  platform::ClientFileDefaults defaults;
  // Asked only when no source names the user.
  std::function<std::string()> os_user;

  // The real process environment, file system and user, worked out anew on each call.
  static ConfigSources from_platform();
};

// Gathers the settings (URL over service over environment over defaults) and checks them:
// service file, connect_timeout, port, target_session_attrs, protocol versions, sslmode,
// root certificate (read even without TLS; "system" turns TLS on), then the password file
// when the password is empty. Fails with the settings error "cannot parse `%s`: %s (%s)" (or
// without the cause), the setting shown with its password hidden.
platform::Result<Config> parse_config(std::string_view connStr, const ConfigSources& sources);

// The setting as error texts may show it: a URL with its password replaced by "xxxxx"; any
// other text with keyword passwords and ":...@" stretches masked.
std::string hide_password(std::string_view connStr);

}  // namespace pg
