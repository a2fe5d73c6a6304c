// Windows standard streams and process ending: a console window gets the UTF-8 text as
// UTF-16 through WriteConsoleW, a file or pipe gets the bytes as they are.
#include "platform/console.hpp"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/utf16.hpp"

namespace platform {
namespace {

// The console would show UTF-8 bytes in its code page; as UTF-16 the characters show as
// they are, with U+FFFD for bytes that are not UTF-8.
void write_console(HANDLE handle, std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  if (units.size() > static_cast<std::size_t>(ULONG_MAX)) return;
  DWORD written = 0;
  ::WriteConsoleW(handle, units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
}

// One WriteFile for the whole text; more only after a partial write. Failures end it quietly.
void write_bytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), ULONG_MAX));
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

void write_to(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    write_console(handle, text);
  } else {
    write_bytes(handle, text);
  }
}

}  // namespace

void prepare_process() {
  // A standard handle that is not open would be a free handle value, which the next socket
  // could be given, and report lines would go to the server; the NUL device holds the place.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    ::SetLastError(ERROR_SUCCESS);
    if (::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == ERROR_SUCCESS) continue;
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr);
    if (nul != INVALID_HANDLE_VALUE) ::SetStdHandle(which, nul);
  }
  // A missing file (a root certificate on an empty drive, say) must fail as an error value,
  // never stop the run with a dialog box.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void write_stdout(std::string_view text) { write_to(STD_OUTPUT_HANDLE, text); }

void write_stderr(std::string_view text) { write_to(STD_ERROR_HANDLE, text); }

void exit_now(int status) { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform
