// The process's surroundings on Windows: variables and file names beyond ASCII, the OS's
// error text, and PostgreSQL's per-user files under %APPDATA% and the profile folder.
#include "platform/environment.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide.hpp"

namespace {

using platform::windows::to_wide;

// Sets (or with nullptr removes) a variable for the length of a scope.
class ScopedVariable {
 public:
  // Reads the old value into a buffer of 32768 wide characters, the Windows limit for a variable.
  // A zero length still counts as set unless the OS reports the variable as not found, so an empty
  // variable comes back as empty rather than removed.
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    had_ = length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    old_.assign(buffer, length);
    ::SetEnvironmentVariableW(name, value);
  }
  // Restores the saved value, or removes the variable if it was not set before the scope began.
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  // Not owned: the name must outlive the object; the tests pass string literals.
  const wchar_t* name_;
  bool had_ = false;
  std::wstring old_;
};

// An unset variable gives nullopt, while an empty one gives a present empty string.
TEST(WindowsEnvironment, Variables) {
  ScopedVariable unset(L"CHECK_DB_TEST_UNSET", nullptr);
  ScopedVariable empty(L"CHECK_DB_TEST_EMPTY", L"");
  // The emoji lies outside the Basic Multilingual Plane, so it is a surrogate pair in UTF-16 and
  // four bytes in UTF-8.
  ScopedVariable wide(L"CHECK_DB_TEST_WIDE", L"gr\u00FC\u00DFe \u20AC \U0001F600");
  EXPECT_EQ(platform::env("CHECK_DB_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(platform::env("CHECK_DB_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(platform::env("CHECK_DB_TEST_WIDE"),
            std::optional<std::string>("gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // A value of 5000 characters checks that a long variable comes back whole.
  const std::wstring long_value(5000, L'x');
  ScopedVariable longer(L"CHECK_DB_TEST_LONG", long_value.c_str());
  EXPECT_EQ(platform::env("CHECK_DB_TEST_LONG"),
            std::optional<std::string>(std::string(5000, 'x')));
}

TEST(WindowsEnvironment, FilesWithUtf8Names) {
  wchar_t dir[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, dir);
  const std::string path =
      platform::windows::to_utf8(dir) + "check_db \xC3\xA4\xE2\x82\xAC test.conf";
  // The explicit length of 23 keeps the embedded NUL and "tail": 8 + 2 + 8 + 1 + 4 bytes.
  const std::string data("line one\r\nline two\0tail", 23);
  const HANDLE file = ::CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  ::CloseHandle(file);

  EXPECT_TRUE(platform::file_exists(path));
  auto contents = platform::read_file(path);
  ASSERT_TRUE(contents.ok()) << contents.error().text;
  EXPECT_EQ(contents.value(), data);  // bytes as they are: no text-mode line ends

  ::DeleteFileW(to_wide(path).c_str());
  EXPECT_FALSE(platform::file_exists(path));
  // The error text is "open <path>: " and then the OS's message, with no trailing newline or full
  // stop.
  auto missing = platform::read_file(path);
  ASSERT_FALSE(missing.ok());
  // The OS's words follow the path; they differ between Windows versions.
  const std::string head = "open " + path + ": ";
  EXPECT_EQ(missing.error().text.substr(0, head.size()), head);
  EXPECT_GT(missing.error().text.size(), head.size());
  EXPECT_NE(missing.error().text.back(), '\n');
  EXPECT_NE(missing.error().text.back(), '.');
}

TEST(WindowsEnvironment, ClientFileDefaults) {
  {
    ScopedVariable appdata(L"APPDATA", L"C:\\Users\\J\u00F6rg\\AppData\\Roaming");
    ScopedVariable profile(L"USERPROFILE", L"C:\\Users\\J\u00F6rg");
    const auto defaults = platform::client_file_defaults();
    const std::string roaming = "C:\\Users\\J\xC3\xB6rg\\AppData\\Roaming\\";
    EXPECT_EQ(defaults.passfile, roaming + "postgresql\\pgpass.conf");
    EXPECT_EQ(defaults.rootcert, roaming + "postgresql\\root.crt");
    EXPECT_EQ(defaults.servicefile, "C:\\Users\\J\xC3\xB6rg\\.pg_service.conf");
  }
  {
    // With APPDATA unset, the pgpass.conf and root.crt defaults are empty. A profile path that
    // already ends in a backslash gets no second one.
    ScopedVariable appdata(L"APPDATA", nullptr);
    ScopedVariable profile(L"USERPROFILE", L"D:\\home\\");
    const auto defaults = platform::client_file_defaults();
    EXPECT_EQ(defaults.passfile, "");
    EXPECT_EQ(defaults.rootcert, "");
    EXPECT_EQ(defaults.servicefile, "D:\\home\\.pg_service.conf");
  }
}

TEST(WindowsEnvironment, UserName) {
  const std::string name = platform::os_user_name();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('\\'), std::string::npos);
}

}  // namespace
