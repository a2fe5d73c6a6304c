// Runs a check in a new process with its own TZ: the local zone is loaded once per process,
// so each zone under test needs a process of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace test_support {

// `run` is called in a re-executed copy of the test binary, after TZ is set there (the test's
// own process keeps its environment); the check passes when it returns `expected`. On a
// mismatch the child's result shows as the death test's "Actual msg".
inline void expect_in_zone(const char* tz, const std::function<std::string()>& run,
                           const std::string& expected) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("TZ", tz, 1);
        const std::string got = run();
        if (got == expected) std::_Exit(0);
        std::fputs(got.c_str(), stderr);
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "")
      << "TZ=" << tz << ", expected:\n"
      << expected;
}

// Writes a zone file (TZif version 1) with one zone type, +3 h, whose abbreviation is empty,
// and gives its path; empty when it cannot be written.
inline std::string zone_file_without_abbreviation() {
  const std::string path = ::testing::TempDir() + "check_db_zone_without_abbreviation";
  const unsigned char zone[] = {
      'T', 'Z', 'i', 'f', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // magic, reserved
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no UT/std flags, leap seconds, transitions
      0, 0, 0, 1, 0, 0, 0, 1,                          // one type, one abbreviation character
      0, 0, 0x2a, 0x30, 0, 0,                          // +10800 s, no DST, abbreviation at 0
      0,                                               // the abbreviation: ""
  };
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {};
  const bool written = std::fwrite(zone, 1, sizeof zone, file) == sizeof zone;
  return std::fclose(file) == 0 && written ? path : std::string();
}

}  // namespace test_support
