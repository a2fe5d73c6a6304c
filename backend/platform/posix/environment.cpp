// The process's surroundings on POSIX systems: variables, whole-file reads, the user and
// where PostgreSQL's client library keeps per-user files (under the home directory).
#include "platform/environment.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Gives text such as "open /etc/x: No such file or directory": the operation, the path, then the
// OS's strerror text for the error number.
std::string system_message(const char* operation, const std::string& path, int error) {
  return std::string(operation) + " " + path + ": " + std::strerror(error);
}

// The password database's entry for the effective user, read into `buffer`.
const passwd* own_passwd_entry(passwd& entry, std::vector<char>& buffer) {
  // sysconf answers -1 when it knows no limit; 16384 bytes is then the starting size.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  while (true) {
    passwd* found = nullptr;
    int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles and the call repeats. It goes from
    // 16384 bytes up to 1 MiB (six doublings), after which the error stands.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // found stays null when the user has no entry, even when there is no error.
    return error == 0 ? found : nullptr;
  }
}

std::string home_directory() {
  // A non-empty HOME wins over the password database; with neither, the result is empty.
  if (auto home = env("HOME"); home && !home->empty()) return *home;
  passwd entry{};
  std::vector<char> buffer;
  const passwd* found = own_passwd_entry(entry, buffer);
  return found && found->pw_dir ? found->pw_dir : "";
}

}  // namespace

std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{system_message("open", path, errno), {}};
  std::string contents;
  char chunk[8192];
  while (true) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      // errno is saved first, as close() may change it.
      int error = errno;
      ::close(fd);
      return Error{system_message("read", path, error), {}};
    }
    if (got == 0) break;
    contents.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return contents;
}

bool file_exists(const std::string& path) {
  struct stat info {};
  // Any stat failure, not only a missing file, gives false.
  return ::stat(path.c_str(), &info) == 0;
}

std::string os_user_name() {
  passwd entry{};
  std::vector<char> buffer;
  const passwd* found = own_passwd_entry(entry, buffer);
  if (found && found->pw_name && found->pw_name[0] != '\0') return found->pw_name;
  return env("USER").value_or("");
}

ClientFileDefaults client_file_defaults() {
  std::string home = home_directory();
  // Without a home directory all three paths stay empty.
  if (home.empty()) return {};
  // A home of "/home/u" gives "/home/u/.pgpass"; a home of "/" stays "/", giving "/.pgpass".
  if (home.back() != '/') home.push_back('/');
  return {home + ".pgpass", home + ".pg_service.conf", home + ".postgresql/root.crt"};
}

}  // namespace platform
