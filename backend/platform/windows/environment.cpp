// The process's surroundings on Windows: variables and file names in UTF-16 at the API,
// UTF-8 in the program; PostgreSQL's per-user files under %APPDATA% and the profile folder.
#include "platform/environment.hpp"

#include <windows.h>

#include <vector>

#include "platform/windows/system_error.hpp"
#include "platform/windows/wide.hpp"

namespace platform {

std::optional<std::string> env(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring wide_name = windows::to_wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                   static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      // Zero is also the length of a variable that is set to the empty text.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) return windows::to_utf8({buffer.data(), length});
    buffer.resize(length);  // the size needed, terminator included
  }
}

Result<std::string> read_file(const std::string& path) {
  const HANDLE file = ::CreateFileW(windows::to_wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return windows::system_error("open " + path, ::GetLastError());
  std::string contents;
  char chunk[8192];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      return windows::system_error("read " + path, error);
    }
    if (got == 0) break;
    contents.append(chunk, got);
  }
  ::CloseHandle(file);
  return contents;
}

bool file_exists(const std::string& path) {
  return ::GetFileAttributesW(windows::to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string os_user_name() {
  std::vector<wchar_t> buffer(257);  // UNLEN + 1
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::GetUserNameW(buffer.data(), &size)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    buffer.resize(size);
    if (!::GetUserNameW(buffer.data(), &size)) return {};
  }
  // The size counts the terminator.
  std::string name = windows::to_utf8({buffer.data(), size > 0 ? size - 1 : 0});
  // A "DOMAIN\user" form keeps only the user.
  const std::size_t backslash = name.rfind('\\');
  if (backslash != std::string::npos) name.erase(0, backslash + 1);
  return name;
}

ClientFileDefaults client_file_defaults() {
  ClientFileDefaults defaults;
  std::string appdata = env("APPDATA").value_or("");
  if (!appdata.empty()) {
    if (appdata.back() != '\\' && appdata.back() != '/') appdata += '\\';
    defaults.passfile = appdata + "postgresql\\pgpass.conf";
    defaults.rootcert = appdata + "postgresql\\root.crt";
  }
  std::string home = env("USERPROFILE").value_or("");
  if (!home.empty()) {
    if (home.back() != '\\' && home.back() != '/') home += '\\';
    defaults.servicefile = home + ".pg_service.conf";
  }
  return defaults;
}

}  // namespace platform
