// The text forms of the report's values: session record, integer and point in time.
#include "report/value_forms.hpp"

#include <charconv>

#include "platform/clock.hpp"
#include "report/calendar.hpp"

namespace report {
namespace {

constexpr std::int32_t nanos_per_second = 1'000'000'000;

// "+HHMM" or "-HHMM"; seconds of the offset are dropped, and 0 counts as east.
void append_offset(std::string& out, std::int32_t offset_seconds) {
  const std::int64_t offset = offset_seconds;
  const std::int64_t size = offset < 0 ? -offset : offset;
  out += offset < 0 ? '-' : '+';
  append_two_digits(out, size / 3600);
  append_two_digits(out, size / 60 % 60);
}

// Nine digits with the trailing zeros dropped; nothing at all for a whole second.
void append_fraction(std::string& out, std::int32_t nanos) {
  if (nanos == 0) return;
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  std::size_t length = 9;
  while (digits[length - 1] == '0') --length;
  out += '.';
  out.append(digits, length);
}

}  // namespace

std::string session_record_text(const SessionRecord& record) {
  std::string text;
  text.reserve(98 + record.Status.size());
  text += "{ID:";
  text += pg::to_text(record.ID);
  text += " CandidateID:";
  text += pg::to_text(record.CandidateID);
  text += " Status:";
  text += record.Status;
  text += '}';
  return text;
}

std::string decimal_text(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

std::string time_text(const pg::PointInTime& point) {
  platform::ZoneAt zone;  // UTC
  if (point.zone == pg::ShownZone::local) zone = platform::local_zone_at(point.unix_seconds);

  // A nanosecond count outside one second is carried into the shift rather than rejected:
  // every value has a text form.
  std::int64_t nanos = point.nanos % nanos_per_second;
  std::int64_t carried_seconds = point.nanos / nanos_per_second;
  if (nanos < 0) {
    nanos += nanos_per_second;
    --carried_seconds;
  }
  const CivilTime civil =
      civil_time(point.unix_seconds, std::int64_t{zone.offset_seconds} + carried_seconds);

  std::string text;
  text.reserve(48);
  append_date(text, civil, '-');
  text += ' ';
  append_clock(text, civil);
  append_fraction(text, static_cast<std::int32_t>(nanos));
  text += ' ';
  append_offset(text, zone.offset_seconds);
  text += ' ';
  if (zone.abbreviation.empty()) {
    append_offset(text, zone.offset_seconds);
  } else {
    text += zone.abbreviation;
  }
  return text;
}

}  // namespace report
