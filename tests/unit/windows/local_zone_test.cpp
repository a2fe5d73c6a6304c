// The machine's local zone on Windows, with the US Pacific zone (the test's TZ under Wine):
// offsets by the year's rules, the switches to and from daylight time to the second, and
// instants outside Windows' years.
#include "platform/clock.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

bool machine_is_on_pacific_time() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  return ::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID &&
         std::wstring(zone.TimeZoneKeyName) == L"Pacific Standard Time";
}

TEST(WindowsLocalZone, PacificTime) {
  if (!machine_is_on_pacific_time()) GTEST_SKIP() << "needs the zone Pacific Standard Time";
  const struct {
    const char* name;
    std::int64_t unix_seconds;
    std::int32_t offset;
    const char* abbreviation;
  } cases[] = {
      {"noon, 15 July 2026", 1784142000, -25200, "PDT"},
      {"noon, 15 January 2026", 1768507200, -28800, "PST"},
      {"last second of standard time", 1772963999, -28800, "PST"},
      {"first second of daylight time", 1772964000, -25200, "PDT"},
      {"last second of daylight time", 1793523599, -25200, "PDT"},
      {"first second of standard time again", 1793523600, -28800, "PST"},
      // Before 1601 and after 30827 the nearest year's rules apply.
      {"the zero point in time", -62135596800, -28800, "PST"},
      {"July of year 1", -62119915200, -25200, "PDT"},
      {"July of year 40000", 1200126628800, -25200, "PDT"},
      {"January of year 40000", 1200112113600, -28800, "PST"},
  };
  for (const auto& c : cases) {
    const platform::ZoneAt zone = platform::local_zone_at(c.unix_seconds);
    EXPECT_EQ(zone.offset_seconds, c.offset) << c.name;
    EXPECT_EQ(zone.abbreviation, c.abbreviation) << c.name;
  }
  for (std::int64_t extreme : {std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()}) {
    const platform::ZoneAt zone = platform::local_zone_at(extreme);
    EXPECT_TRUE(zone.abbreviation == "PST" || zone.abbreviation == "PDT") << extreme;
  }
}

}  // namespace
