// A point in time as the client reads it from the server: an instant plus the zone it shows in.
#pragma once

#include <cstdint>

namespace pg {

enum class ShownZone {
  utc,    // timestamp without time zone keeps its wall clock and is shown in UTC
  local,  // timestamp with time zone is shown in the machine's local zone
};

struct PointInTime {
  // The first instant of year 1, UTC: what a destination holds until something is read into it.
  static constexpr std::int64_t zero_seconds = -62135596800;

  std::int64_t unix_seconds = zero_seconds;
  std::int32_t nanos = 0;  // 0 to 999'999'999
  ShownZone zone = ShownZone::utc;

  bool operator==(const PointInTime&) const = default;
};

}  // namespace pg
