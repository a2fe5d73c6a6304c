// Standard streams on Windows: a file gets the report's bytes unchanged (no console
// conversion, no carriage returns), and a standard handle that is not open is replaced.
#include "platform/console.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide.hpp"
#include "report/output.hpp"

namespace {

std::wstring temp_path(const wchar_t* name) {
  wchar_t dir[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, dir);
  return std::wstring(dir) + name;
}

// What the prints wrote to standard output, with standard output a file.
template <class Print>
std::string written_to_file(Print print) {
  const std::wstring path = temp_path(L"check_db_console_test.txt");
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot create the file";
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  print();
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  std::string contents(4096, '\0');
  DWORD got = 0;
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ::ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &got, nullptr);
  ::CloseHandle(file);
  ::DeleteFileW(path.c_str());
  contents.resize(got);
  return contents;
}

TEST(WindowsConsole, FileGetsTheBytesUnchanged) {
  // Not UTF-8 at all, and UTF-8 with line ends: both go out as they are.
  const std::string text = "Status:\xFF\xC3\xA9\n\n5 Most recent answers in candidate_answers:\n";
  EXPECT_EQ(written_to_file([&] { report::print(text); }), text);
  EXPECT_EQ(written_to_file([] { report::print_line("line"); }), "line\n");
  EXPECT_EQ(written_to_file([] { report::print(""); }), "");
}

TEST(WindowsConsole, StandardHandleThatIsNotOpenIsReplaced) {
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // A handle value that was closed: the next handle the process opens could reuse it.
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ::CloseHandle(event);
  ::SetLastError(ERROR_SUCCESS);
  ASSERT_EQ(::GetFileType(event), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  ::SetStdHandle(STD_OUTPUT_HANDLE, event);
  platform::prepare_process();
  const HANDLE replaced = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = ::GetFileType(replaced);
  platform::write_stdout("goes nowhere\n");
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(replaced);
  EXPECT_EQ(type, static_cast<DWORD>(FILE_TYPE_CHAR));  // the NUL device
}

}  // namespace
