// Calendar arithmetic shared by the report's time form and the fatal log entry: proleptic
// Gregorian dates with astronomical years, exact for every 64-bit count of seconds.
#pragma once

#include <cstdint>
#include <string>

namespace report {

struct CivilTime {
  std::int64_t year = 1970;  // year 0 is 1 BC, year -1 is 2 BC
  int month = 1;             // 1 to 12
  int day = 1;               // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The wall clock `shift_seconds` after the instant `unix_seconds`; the two are never added
// directly, so no pair of 64-bit values can overflow.
CivilTime civil_time(std::int64_t unix_seconds, std::int64_t shift_seconds = 0);

// The date as year (at least four digits, a minus sign before year 0), month and day joined
// by `separator`; and the time of day as HH:MM:SS.
void append_date(std::string& out, const CivilTime& civil, char separator);
void append_clock(std::string& out, const CivilTime& civil);

// For values from 0: two digits, a zero in front of 0 to 9; larger values keep all digits.
void append_two_digits(std::string& out, std::int64_t value);

}  // namespace report
