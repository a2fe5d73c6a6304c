// The report's value forms: session record, decimal integer and point in time (UTC and local).
#include "report/value_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fresh_zone.hpp"

namespace {

using pg::PointInTime;
using pg::ShownZone;

// A failed parse records a test failure but still returns an all-zero Uuid, so the calling test
// keeps running.
pg::Uuid uuid(const char* text) {
  auto parsed = pg::parse_uuid(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : pg::Uuid{};
}

TEST(ValueFormsSessionRecord, AllZeroWithEmptyStatus) {
  // An empty record shows two all-zero UUIDs and an empty status.
  const std::string text = report::session_record_text({});
  EXPECT_EQ(text,
            "{ID:00000000-0000-0000-0000-000000000000 "
            "CandidateID:00000000-0000-0000-0000-000000000000 Status:}");
  // 98 is the fixed part: "{ID:" (4) + 36 + " CandidateID:" (13) + 36 + " Status:" (8) + "}" (1).
  EXPECT_EQ(text.size(), 98u);
}

TEST(ValueFormsSessionRecord, StatusGoesInUnchanged) {
  const pg::Uuid id = uuid("A74C3A39-E2F5-4F21-AE46-94BB700B8910");
  const pg::Uuid candidate = uuid("0123456789abcdef0123456789ABCDEF");
  const std::string prefix =
      "{ID:a74c3a39-e2f5-4f21-ae46-94bb700b8910 CandidateID:01234567-89ab-cdef-0123-456789abcdef"
      " Status:";
  // The statuses include a newline, printf-style % sequences and braces; each appears word for
  // word, so the status is copied in and never read as a format.
  for (const std::string status : {"started", "line one\nline two", "%s %v %d 100%", "{x}", ""}) {
    SCOPED_TRACE(status);
    const std::string text = report::session_record_text({id, candidate, status});
    EXPECT_EQ(text, prefix + status + "}");
    EXPECT_EQ(text.size(), 98u + status.size());
  }
}

TEST(ValueFormsDecimal, Extremes) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-1, "-1"},
      {42, "42"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(report::decimal_text(c.value), c.text);
}

struct UtcCase {
  const char* name;
  std::int64_t unix_seconds;
  std::int32_t nanos;
  const char* text;
};

// Instants worked out apart from the code under test (Python's proleptic calendar, extended
// by 400-year cycles of 146097 days where it stops).
TEST(ValueFormsTime, UtcTable) {
  // Fractions drop trailing zeros, show up to nine digits and are left out when zero. Years below
  // 1000 are zero-padded to four digits, and negative years take a '-' before those four digits;
  // year 0 is 1 BC. Years above 9999 print at full width. The int64 extremes show that the
  // calendar arithmetic does not overflow at the ends of the range.
  const UtcCase cases[] = {
      {"year 10000", 253407528000, 0, "10000-03-01 12:00:00 +0000 UTC"},
      {"year 999", -30636619200, 0, "0999-03-01 12:00:00 +0000 UTC"},
      {"year 0 (1 BC)", -62161992000, 0, "0000-03-01 12:00:00 +0000 UTC"},
      {"year -1 (2 BC)", -62193614400, 0, "-0001-03-01 12:00:00 +0000 UTC"},
      {"quarter second", 1784116800, 250'000'000, "2026-07-15 12:00:00.25 +0000 UTC"},
      {"one microsecond", 1784116800, 1'000, "2026-07-15 12:00:00.000001 +0000 UTC"},
      {"tenth", 1784116800, 100'000'000, "2026-07-15 12:00:00.1 +0000 UTC"},
      {"one nanosecond", 1784116800, 1, "2026-07-15 12:00:00.000000001 +0000 UTC"},
      {"all nine digits", 1784116800, 999'999'999, "2026-07-15 12:00:00.999999999 +0000 UTC"},
      {"second before 1970", -1, 0, "1969-12-31 23:59:59 +0000 UTC"},
      {"leap day of a 400th year", 951782400, 0, "2000-02-29 00:00:00 +0000 UTC"},
      {"no leap day in 1900", -2203891200, 0, "1900-03-01 00:00:00 +0000 UTC"},
      {"last second of 9999", 253402300799, 0, "9999-12-31 23:59:59 +0000 UTC"},
      {"server's earliest", -210866803200, 0, "-4713-11-24 00:00:00 +0000 UTC"},
      {"server's latest", 9224318015999, 999'999'000,
       "294276-12-31 23:59:59.999999 +0000 UTC"},
      {"int64 maximum", std::numeric_limits<std::int64_t>::max(), 0,
       "292277026596-12-04 15:30:07 +0000 UTC"},
      {"int64 minimum", std::numeric_limits<std::int64_t>::min(), 0,
       "-292277022657-01-27 08:29:52 +0000 UTC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report::time_text({c.unix_seconds, c.nanos, ShownZone::utc}), c.text) << c.name;
  }
}

TEST(ValueFormsTime, ZeroPoint) {
  // A default PointInTime prints as the first instant of year 1 in UTC, not the Unix epoch; with
  // no fraction it is 29 characters.
  const std::string text = report::time_text(PointInTime{});
  EXPECT_EQ(text, "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(text.size(), 29u);
}

// Each zone runs in its own process; every line is one point's text.
void expect_local_texts(const char* tz, const std::vector<PointInTime>& points,
                        const std::string& expected) {
  // expect_in_zone runs the lambda in a separate process under the zone given by tz and compares
  // the text it returns with expected.
  test_support::expect_in_zone(
      tz,
      [&] {
        std::string texts;
        for (const auto& point : points) texts += report::time_text(point) + "\n";
        return texts;
      },
      expected);
}

TEST(ValueFormsTime, LocalUsPacific) {
  // Each line shows the offset as ±hhmm, then the abbreviation; the summer and winter points
  // differ in both. For the LMT point, midnight minus 7:52:58 is 16:07:02 of the day before, while
  // the offset is printed as -0752.
  expect_local_texts("America/Los_Angeles",
                     {
                         {1784142000, 0, ShownZone::local},            // noon, 15 July
                         {1768507200, 0, ShownZone::local},            // noon, 15 January
                         {1784142000, 500'000'000, ShownZone::local},  // with a fraction
                         {1784142000, 0, ShownZone::utc},              // UTC stays UTC
                         // Local mean time, -7:52:58: the offset's seconds move the clock
                         // but are not shown.
                         {PointInTime::zero_seconds, 0, ShownZone::local},
                     },
                     "2026-07-15 12:00:00 -0700 PDT\n"
                     "2026-01-15 12:00:00 -0800 PST\n"
                     "2026-07-15 12:00:00.5 -0700 PDT\n"
                     "2026-07-15 19:00:00 +0000 UTC\n"
                     "0000-12-31 16:07:02 -0752 LMT\n");
}

TEST(ValueFormsTime, LocalIndia) {
  // Both points are 12:00 UTC, shown as 17:30 at +0530 in both seasons.
  expect_local_texts("Asia/Kolkata",
                     {{1784116800, 0, ShownZone::local}, {1768478400, 0, ShownZone::local}},
                     "2026-07-15 17:30:00 +0530 IST\n"
                     "2026-01-15 17:30:00 +0530 IST\n");
}

TEST(ValueFormsTime, LocalHalfHourWest) {
  // A negative half-hour offset prints as -0330, with the minutes kept.
  expect_local_texts("America/St_Johns", {{1768491000, 0, ShownZone::local}},
                     "2026-01-15 12:00:00 -0330 NST\n");
}

TEST(ValueFormsTime, LocalNumericAbbreviation) {
  // A POSIX TZ string: the "-3" means three hours east of UTC, so the point shows +0300, and the
  // numeric abbreviation in angle brackets is printed as it stands.
  expect_local_texts("<+0300>-3", {{1784116800, 0, ShownZone::local}},
                     "2026-07-15 15:00:00 +0300 +0300\n");
}

// A zone whose abbreviation is empty shows its offset again.
TEST(ValueFormsTime, LocalWithoutAbbreviation) {
  // An empty path means the zone file could not be made, and the test stops there.
  const std::string path = test_support::zone_file_without_abbreviation();
  ASSERT_FALSE(path.empty());
  expect_local_texts(path.c_str(), {{1784116800, 0, ShownZone::local}},
                     "2026-07-15 15:00:00 +0300 +0300\n");
}

}  // namespace
