// POSIX clock and local zone: clock_gettime, and localtime_r over the zone that TZ or the
// system setting names, read once per run.
#include "platform/clock.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace platform {
namespace {

bool is_zone_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4];
  ssize_t got;
  do {
    got = ::read(fd, magic, sizeof magic);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, "TZif", 4) == 0;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A POSIX rule such as "PST8PDT" or "<+0300>-3": a name of three or more characters, then
// an offset.
bool looks_like_rule(std::string_view tz) {
  std::size_t i = 0;
  if (!tz.empty() && tz.front() == '<') {
    const std::size_t close = tz.find('>');
    if (close == std::string_view::npos || close < 4) return false;
    i = close + 1;
  } else {
    while (i < tz.size() && is_letter(tz[i])) ++i;
    if (i < 3) return false;
  }
  if (i < tz.size() && (tz[i] == '+' || tz[i] == '-')) ++i;
  return i < tz.size() && tz[i] >= '0' && tz[i] <= '9';
}

// glibc turns a TZ value that is neither a zone file nor a rule into offset 0 under a name
// taken from its first letters ("Nowhere/Atlantis" shows as "Nowhere"), or no name at all.
// That is no zone information, so such a value means UTC.
bool tz_value_usable(std::string_view tz) {
  if (!tz.empty() && tz.front() == ':') tz.remove_prefix(1);
  if (tz.empty()) return false;
  std::string path;
  if (tz.front() == '/') {
    path = tz;
  } else {
    const char* dir = std::getenv("TZDIR");
    path = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
    path += '/';
    path += tz;
  }
  return is_zone_file(path) || looks_like_rule(tz);
}

// Whether localtime_r is to be asked at all; decided, and the zone loaded, once per run.
bool local_zone_usable() {
  static const bool usable = [] {
    ::tzset();
    // Without TZ the system setting counts; glibc itself falls back to UTC when it is missing.
    const char* tz = std::getenv("TZ");
    return tz == nullptr || tz_value_usable(tz);
  }();
  return usable;
}

}  // namespace

ClockReading now() {
  timespec reading{};
  if (::clock_gettime(CLOCK_REALTIME, &reading) != 0) return {};
  return {static_cast<std::int64_t>(reading.tv_sec), static_cast<std::int32_t>(reading.tv_nsec)};
}

ZoneAt local_zone_at(std::int64_t unix_seconds) {
  if (!local_zone_usable()) return {};
  if (unix_seconds < std::numeric_limits<time_t>::min() ||
      unix_seconds > std::numeric_limits<time_t>::max()) {
    return {};
  }
  const time_t instant = static_cast<time_t>(unix_seconds);
  tm local{};
  // Fails (EOVERFLOW) where the local year would not fit an int.
  if (::localtime_r(&instant, &local) == nullptr) return {};
  if (local.tm_gmtoff < std::numeric_limits<std::int32_t>::min() ||
      local.tm_gmtoff > std::numeric_limits<std::int32_t>::max()) {
    return {};
  }
  ZoneAt zone;
  zone.offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  zone.abbreviation = local.tm_zone != nullptr ? local.tm_zone : "";
  return zone;
}

}  // namespace platform
