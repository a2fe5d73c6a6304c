// POSIX standard streams and process ending: file descriptors 0 to 2, SIGPIPE, _Exit.
#include "platform/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// The whole text with as few write() calls as the OS allows: more than one only after an
// interruption or a partial write. Failures end the attempt silently.
void write_all(int fd, std::string_view text) {
  const char* next = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (written == 0) return;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void prepare_process() {
  // A closed standard descriptor would be handed to the next socket we open, and report
  // lines would go to the server; /dev/null holds the place instead.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // A reader that went away makes write() fail with EPIPE instead of killing the run.
  ::signal(SIGPIPE, SIG_IGN);
}

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

void exit_now(int status) { std::_Exit(status); }

}  // namespace platform
