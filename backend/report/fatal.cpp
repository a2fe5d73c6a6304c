// The fatal ending: the log entry with the local date and time, one write, status 1.
#include "report/fatal.hpp"

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "report/calendar.hpp"

namespace report {

std::string fatal_entry(std::int64_t local_seconds, std::string_view message) {
  const CivilTime civil = civil_time(local_seconds);
  std::string entry;
  entry.reserve(21 + message.size());
  append_date(entry, civil, '/');
  entry += ' ';
  append_clock(entry, civil);
  entry += ' ';
  entry += message;
  if (entry.back() != '\n') entry += '\n';
  return entry;
}

void fatal(const platform::Error& error) {
  const platform::ClockReading reading = platform::now();
  const platform::ZoneAt zone = platform::local_zone_at(reading.seconds);
  platform::write_stderr(fatal_entry(reading.seconds + zone.offset_seconds, error.text));
  platform::exit_now(1);
}

}  // namespace report
