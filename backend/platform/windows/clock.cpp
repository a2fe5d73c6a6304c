// Windows clock and local zone: the precise system time, and the zone's offsets from its
// dynamic time-zone rules (per year) with abbreviations by the CLDR mapping.
#include "platform/clock.hpp"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "platform/windows/zone_names.hpp"

namespace platform {
namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;  // FILETIME counts 100 ns
constexpr std::int64_t unix_epoch_ticks = 116'444'736'000'000'000;  // 1970-01-01 after 1601-01-01

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// The proleptic Gregorian date and UTC time of day of a Unix instant.
Civil civil_of(std::int64_t unix_seconds) {
  const std::int64_t days = floor_div(unix_seconds, 86400);
  const std::int64_t in_day = unix_seconds - days * 86400;
  // Days from 0000-03-01, counted in 400-year eras of 146097 days.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, static_cast<unsigned>(in_day / 3600),
          static_cast<unsigned>(in_day / 60 % 60), static_cast<unsigned>(in_day % 60)};
}

bool is_leap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::wstring_view bounded(const wchar_t* text, std::size_t capacity) {
  return {text, ::wcsnlen(text, capacity)};
}

struct LocalZone {
  bool known = false;  // false: the OS gave no zone, which counts as UTC
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  windows::ZoneNames names;
};

const LocalZone& local_zone() {
  static const LocalZone zone = [] {
    LocalZone loaded;
    if (::GetDynamicTimeZoneInformation(&loaded.dynamic) == TIME_ZONE_ID_INVALID) return loaded;
    loaded.known = true;
    const auto& d = loaded.dynamic;
    loaded.names = windows::zone_names(bounded(d.TimeZoneKeyName, std::size(d.TimeZoneKeyName)),
                                       bounded(d.StandardName, std::size(d.StandardName)),
                                       bounded(d.DaylightName, std::size(d.DaylightName)));
    return loaded;
  }();
  return zone;
}

// The zone's rules in force in `year`. With automatic daylight saving turned off by the user,
// the machine keeps standard time all year, which the dynamic information already says.
TIME_ZONE_INFORMATION rules_for(const LocalZone& zone, USHORT year) {
  TIME_ZONE_INFORMATION rules{};
  DYNAMIC_TIME_ZONE_INFORMATION dynamic = zone.dynamic;
  if (!dynamic.DynamicDaylightTimeDisabled &&
      ::GetTimeZoneInformationForYear(year, &dynamic, &rules)) {
    return rules;
  }
  rules.Bias = dynamic.Bias;
  std::copy(std::begin(dynamic.StandardName), std::end(dynamic.StandardName), rules.StandardName);
  rules.StandardDate = dynamic.StandardDate;
  rules.StandardBias = dynamic.StandardBias;
  std::copy(std::begin(dynamic.DaylightName), std::end(dynamic.DaylightName), rules.DaylightName);
  rules.DaylightDate = dynamic.DaylightDate;
  rules.DaylightBias = dynamic.DaylightBias;
  return rules;
}

bool ticks_of(const SYSTEMTIME& time, std::int64_t& ticks) {
  FILETIME file{};
  if (!::SystemTimeToFileTime(&time, &file)) return false;
  ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) |
                                    file.dwLowDateTime);
  return true;
}

}  // namespace

ClockReading now() {
  FILETIME file{};
  ::GetSystemTimePreciseAsFileTime(&file);
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
  const std::int64_t since_epoch = ticks - unix_epoch_ticks;
  const std::int64_t seconds = floor_div(since_epoch, ticks_per_second);
  return {seconds, static_cast<std::int32_t>((since_epoch - seconds * ticks_per_second) * 100)};
}

ZoneAt local_zone_at(std::int64_t unix_seconds) {
  const LocalZone& zone = local_zone();
  if (!zone.known) return {};

  // Windows works with years 1601 to 30827; an instant outside them takes the rules of the
  // nearest year, one year in so that the local time cannot leave the range either.
  Civil civil = civil_of(unix_seconds);
  const std::int64_t year = std::clamp<std::int64_t>(civil.year, 1602, 30826);
  if (civil.month == 2 && civil.day == 29 && !is_leap(year)) civil.day = 28;
  const TIME_ZONE_INFORMATION rules = rules_for(zone, static_cast<USHORT>(year));

  const std::int32_t standard_offset = -(rules.Bias + rules.StandardBias) * 60;
  const std::int32_t daylight_offset = -(rules.Bias + rules.DaylightBias) * 60;
  std::int32_t offset = standard_offset;
  SYSTEMTIME utc{};
  utc.wYear = static_cast<WORD>(year);
  utc.wMonth = static_cast<WORD>(civil.month);
  utc.wDay = static_cast<WORD>(civil.day);
  utc.wHour = static_cast<WORD>(civil.hour);
  utc.wMinute = static_cast<WORD>(civil.minute);
  utc.wSecond = static_cast<WORD>(civil.second);
  SYSTEMTIME local{};
  std::int64_t utc_ticks = 0;
  std::int64_t local_ticks = 0;
  if (::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local) && ticks_of(utc, utc_ticks) &&
      ticks_of(local, local_ticks)) {
    offset = static_cast<std::int32_t>((local_ticks - utc_ticks) / ticks_per_second);
  }

  const bool has_daylight = rules.DaylightDate.wMonth != 0 && daylight_offset != standard_offset;
  ZoneAt at;
  at.offset_seconds = offset;
  at.abbreviation = has_daylight && offset == daylight_offset ? zone.names.daylight
                                                              : zone.names.standard;
  return at;
}

}  // namespace platform
