// The system clock and the machine's local time zone.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
struct ClockReading {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};

ClockReading now();

// A zone's rules at one instant: offset east of UTC and the abbreviation (possibly empty).
struct ZoneAt {
  std::int32_t offset_seconds = 0;
  std::string abbreviation = "UTC";
};

// The machine's local zone, loaded once per run at its first use; UTC where the OS gives
// no zone information.
ZoneAt local_zone_at(std::int64_t unix_seconds);

}  // namespace platform
