// The fatal log entry: its date and time, the message as it stands, one closing line feed;
// and the ending itself, in a child process.
#include "report/fatal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr std::int64_t march_7_2026_210503 = 1772917503;

TEST(FatalEntry, Table) {
  const struct {
    const char* name;
    std::int64_t local_seconds;
    std::string message;
    std::string entry;
  } cases[] = {
      {"evening", march_7_2026_210503, "T", "2026/03/07 21:05:03 T\n"},
      {"morning hour keeps its zero", 1772874303, "T", "2026/03/07 09:05:03 T\n"},
      {"line feed not doubled", march_7_2026_210503, "T\n", "2026/03/07 21:05:03 T\n"},
      {"empty message", march_7_2026_210503, "", "2026/03/07 21:05:03 \n"},
      {"several lines, date on the first only", march_7_2026_210503,
       "failed to connect to `user=postgres database=db_quillmarrow`:\n"
       "\t127.0.0.1:5432 (localhost): dial error: connection refused\n"
       "\t[::1]:5432 (localhost): dial error: connection refused",
       "2026/03/07 21:05:03 failed to connect to `user=postgres database=db_quillmarrow`:\n"
       "\t127.0.0.1:5432 (localhost): dial error: connection refused\n"
       "\t[::1]:5432 (localhost): dial error: connection refused\n"},
      {"percent signs and tabs unchanged", march_7_2026_210503, "100% %s\tx",
       "2026/03/07 21:05:03 100% %s\tx\n"},
      {"year below 1000", -30636619200, "x", "0999/03/01 12:00:00 x\n"},
      {"first instant of year 1", -62135596800, "x", "0001/01/01 00:00:00 x\n"},
      {"second before 1970", -1, "x", "1969/12/31 23:59:59 x\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report::fatal_entry(c.local_seconds, c.message), c.entry) << c.name;
  }
}

TEST(FatalEnding, WritesOneEntryAndExitsOne) {
  EXPECT_EXIT(report::fatal(platform::Error{"boom\n\tsecond line", {}}),
              testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} boom\n\tsecond line\n$");
}

// Accepts the entry of a fatal ending at any second from `before` to the check, on a wall
// clock 12 hours east of UTC.
class EntryWithinWindow : public testing::MatcherInterface<const std::string&> {
 public:
  explicit EntryWithinWindow(std::int64_t before) : before_(before) {}

  bool MatchAndExplain(const std::string& entry, testing::MatchResultListener*) const override {
    const std::int64_t after = std::time(nullptr);
    for (std::int64_t t = before_; t <= after; ++t) {
      if (entry == report::fatal_entry(t + 12 * 3600, "late")) return true;
    }
    return false;
  }
  void DescribeTo(std::ostream* os) const override {
    *os << "is the entry for \"late\" at a second since " << before_ << ", 12 hours east";
  }

 private:
  std::int64_t before_;
};

// The entry's time is the clock reading on the local zone's wall clock.
TEST(FatalEnding, UsesLocalTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process loads the zone anew
  const std::int64_t before = std::time(nullptr);
  EXPECT_EXIT(
      {
        ::setenv("TZ", "<+12>-12", 1);
        report::fatal(platform::Error{"late", {}});
      },
      testing::ExitedWithCode(1),
      testing::Matcher<const std::string&>(new EntryWithinWindow(before)));
}

}  // namespace
