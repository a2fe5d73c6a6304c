// The standard streams: closed descriptors are filled, a vanished reader does not kill the
// run, and each report print reaches the OS as one write.
#include "platform/console.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "report/output.hpp"

namespace {

bool is_dev_null(int fd) {
  struct stat opened {};
  struct stat dev_null {};
  return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &dev_null) == 0 &&
         S_ISCHR(opened.st_mode) && opened.st_rdev == dev_null.st_rdev;
}

TEST(Console, ClosedStandardDescriptorsGetDevNull) {
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        platform::prepare_process();
        int fds[2];
        const bool next_is_free = ::pipe(fds) == 0 && fds[0] > 2 && fds[1] > 2;
        std::_Exit(is_dev_null(0) && is_dev_null(1) && next_is_free ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Console, WriteToVanishedReaderDoesNotKill) {
  EXPECT_EXIT(
      {
        platform::prepare_process();
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(2);
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        report::print_line("nobody reads this");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A packet-mode pipe keeps each write() apart, so one read shows exactly what one write sent.
std::string first_write_of(void (*print)()) {
  int fds[2];
  if (::pipe2(fds, O_DIRECT) != 0) return "pipe2 failed";
  const int saved = ::dup(1);
  ::dup2(fds[1], 1);
  print();
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fds[1]);
  char buffer[4096];
  const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  return got < 0 ? "read failed" : std::string(buffer, static_cast<std::size_t>(got));
}

TEST(Console, EachPrintIsOneWrite) {
  EXPECT_EQ(first_write_of([] { report::print_line("\n5 Most recent answers in candidate_answers:"); }),
            "\n5 Most recent answers in candidate_answers:\n");
  EXPECT_EQ(first_write_of([] { report::print("Session found: {x\ny}\n"); }),
            "Session found: {x\ny}\n");
  EXPECT_EQ(first_write_of([] { report::print_line(""); }), "\n");
}

}  // namespace
