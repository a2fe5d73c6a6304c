// Error texts from FormatMessage: Win32, Winsock and security (SEC_E_*, CERT_E_*) codes all
// come from the system's message tables.
#include "platform/windows/system_error.hpp"

#include <windows.h>

#include <cstdio>

#include "platform/windows/wide.hpp"

namespace platform::windows {

std::string system_message(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? to_utf8({buffer, length}) : "";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty()) return text;
  char fallback[32];
  // Codes with the high bit set are HRESULT-style and read best in hexadecimal.
  std::snprintf(fallback, sizeof fallback, code >= 0x80000000u ? "error 0x%08lX" : "error %lu",
                static_cast<unsigned long>(code));
  return fallback;
}

Error system_error(std::string_view what, std::uint32_t code) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  text += system_message(code);
  return Error{std::move(text), {}};
}

}  // namespace platform::windows
