// The system clock and the local zone: which TZ values give a zone, which fall back to UTC,
// and that the zone is read once.
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fresh_zone.hpp"

namespace {

constexpr std::int64_t july_15_2026_noon_utc = 1784116800;
constexpr std::int64_t january_15_2026_noon_utc = 1768478400;

// One line per instant: the offset in seconds and the abbreviation in brackets.
std::string zones_at(const std::vector<std::int64_t>& instants) {
  std::string lines;
  for (std::int64_t instant : instants) {
    const platform::ZoneAt zone = platform::local_zone_at(instant);
    lines += std::to_string(zone.offset_seconds) + " [" + zone.abbreviation + "]\n";
  }
  return lines;
}

TEST(ClockLocalZone, NamedZones) {
  const struct {
    const char* tz;
    const char* expected;
  } cases[] = {
      {"America/Los_Angeles", "-25200 [PDT]\n-28800 [PST]\n"},
      {":America/Los_Angeles", "-25200 [PDT]\n-28800 [PST]\n"},
      {"Asia/Kolkata", "19800 [IST]\n19800 [IST]\n"},
      {"America/St_Johns", "-9000 [NDT]\n-12600 [NST]\n"},
      {"PST8PDT", "-25200 [PDT]\n-28800 [PST]\n"},     // as a zone file or a rule
      {"<+0300>-3", "10800 [+0300]\n10800 [+0300]\n"},  // a rule with a numeric name
  };
  for (const auto& c : cases) {
    test_support::expect_in_zone(
        c.tz, [] { return zones_at({july_15_2026_noon_utc, january_15_2026_noon_utc}); },
        c.expected);
  }
}

TEST(ClockLocalZone, EmptyAbbreviationStaysEmpty) {
  const std::string path = test_support::zone_file_without_abbreviation();
  ASSERT_FALSE(path.empty());
  test_support::expect_in_zone(
      path.c_str(), [] { return zones_at({july_15_2026_noon_utc}); }, "10800 []\n");
}

// glibc would show these at offset 0 under a made-up name ("Nowhere") or none at all.
TEST(ClockLocalZone, UnreadableZoneIsUtc) {
  for (const char* tz : {"Nowhere/Atlantis", "Foo", "/nonexistent/zone", "", ":", "<ab>-3",
                         "America"}) {
    test_support::expect_in_zone(
        tz, [] { return zones_at({july_15_2026_noon_utc}); }, "0 [UTC]\n");
  }
}

TEST(ClockLocalZone, InstantOutsideTheOsRangeIsUtc) {
  test_support::expect_in_zone(
      "Asia/Kolkata",
      [] {
        return zones_at({std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::int64_t>::min(), july_15_2026_noon_utc});
      },
      "0 [UTC]\n0 [UTC]\n19800 [IST]\n");
}

TEST(ClockLocalZone, LoadedOnceAtFirstUse) {
  test_support::expect_in_zone(
      "Asia/Kolkata",
      [] {
        std::string lines = zones_at({july_15_2026_noon_utc});
        ::setenv("TZ", "America/Los_Angeles", 1);
        return lines + zones_at({july_15_2026_noon_utc});
      },
      "19800 [IST]\n19800 [IST]\n");
}

}  // namespace
