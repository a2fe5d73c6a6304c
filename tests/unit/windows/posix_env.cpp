// setenv and unsetenv on the process environment, where the platform layer reads variables;
// unlike _putenv, an empty value stays set.
#include <windows.h>

#include "platform/windows/wide.hpp"

int setenv(const char* name, const char* value, int overwrite) {
  const std::wstring wide_name = platform::windows::to_wide(name);
  if (overwrite == 0 && ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) != 0) return 0;
  return ::SetEnvironmentVariableW(wide_name.c_str(), platform::windows::to_wide(value).c_str())
             ? 0
             : -1;
}

int unsetenv(const char* name) {
  return ::SetEnvironmentVariableW(platform::windows::to_wide(name).c_str(), nullptr) ? 0 : -1;
}
