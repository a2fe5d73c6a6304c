// What the process learns from its surroundings: variables, files, the user, default paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

// The variable's value, or nothing when it is not set (an empty value is returned as is).
std::optional<std::string> env(std::string_view name);

// The whole file; the error text is the file system's message with the path.
Result<std::string> read_file(const std::string& path);

bool file_exists(const std::string& path);

// The operating system's name for the current user.
std::string os_user_name();

// Where PostgreSQL's client library keeps its per-user files on this OS.
struct ClientFileDefaults {
  std::string passfile;     // ~/.pgpass; %APPDATA%\postgresql\pgpass.conf
  std::string servicefile;  // ~/.pg_service.conf; the home folder's .pg_service.conf
  std::string rootcert;     // ~/.postgresql/root.crt; %APPDATA%\postgresql\root.crt
};

ClientFileDefaults client_file_defaults();

}  // namespace platform
