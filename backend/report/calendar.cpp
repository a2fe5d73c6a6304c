// Calendar arithmetic: days since 1970-01-01 to a proleptic Gregorian date, by 400-year eras
// (146097 days each), so the whole range works with the same few integer steps.
#include "report/calendar.hpp"

#include <charconv>

namespace report {
namespace {

constexpr std::int64_t seconds_per_day = 86400;

// Rounds toward minus infinity, so times before 1970 land in the right day.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

// 0 to divisor - 1; taken from the remainder, since quotient * divisor can overflow.
std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) {
  const std::int64_t remainder = value % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}

// Counts years from 1 March, so the leap day falls at the end of a counted year.
void set_date(CivilTime& civil, std::int64_t days_since_epoch) {
  const std::int64_t days = days_since_epoch + 719468;  // from 0000-03-01
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t day_of_era = days - era * 146097;  // 0 to 146096
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // 0 to 365
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;          // 0 to 11
  civil.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  civil.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3
                                                       : month_from_march - 9);
  civil.year = era * 400 + year_of_era + (civil.month <= 2 ? 1 : 0);
}

void append_unsigned(std::string& out, std::uint64_t value, std::size_t min_digits) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < min_digits) out.append(min_digits - length, '0');
  out.append(digits, length);
}

void append_year(std::string& out, std::int64_t year) {
  if (year < 0) {
    out += '-';
    append_unsigned(out, 0 - static_cast<std::uint64_t>(year), 4);
  } else {
    append_unsigned(out, static_cast<std::uint64_t>(year), 4);
  }
}


}  // namespace

CivilTime civil_time(std::int64_t unix_seconds, std::int64_t shift_seconds) {
  // Each part is split into whole days and seconds of the day first; only small values are
  // then added.
  std::int64_t days = floor_div(unix_seconds, seconds_per_day) +
                      floor_div(shift_seconds, seconds_per_day);
  std::int64_t second_of_day = floor_mod(unix_seconds, seconds_per_day) +
                               floor_mod(shift_seconds, seconds_per_day);
  days += second_of_day / seconds_per_day;
  second_of_day %= seconds_per_day;

  CivilTime civil;
  set_date(civil, days);
  civil.hour = static_cast<int>(second_of_day / 3600);
  civil.minute = static_cast<int>(second_of_day / 60 % 60);
  civil.second = static_cast<int>(second_of_day % 60);
  return civil;
}

void append_date(std::string& out, const CivilTime& civil, char separator) {
  append_year(out, civil.year);
  out += separator;
  append_two_digits(out, civil.month);
  out += separator;
  append_two_digits(out, civil.day);
}

void append_clock(std::string& out, const CivilTime& civil) {
  append_two_digits(out, civil.hour);
  out += ':';
  append_two_digits(out, civil.minute);
  out += ':';
  append_two_digits(out, civil.second);
}

void append_two_digits(std::string& out, std::int64_t value) {
  append_unsigned(out, static_cast<std::uint64_t>(value < 0 ? 0 : value), 2);
}

}  // namespace report
