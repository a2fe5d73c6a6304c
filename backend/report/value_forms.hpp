// The text each kind of report value becomes.
#pragma once

#include <cstdint>
#include <string>

#include "pg/point_in_time.hpp"
#include "pg/uuid.hpp"

namespace report {

// The looked-up test session.
struct SessionRecord {
  pg::Uuid ID;
  pg::Uuid CandidateID;
  std::string Status;
};

// "{ID:<uuid> CandidateID:<uuid> Status:<status>}", the status unchanged and unquoted.
std::string session_record_text(const SessionRecord& record);

// Minus sign when negative, no leading zeros, no separators.
std::string decimal_text(std::int64_t value);

// "YYYY-MM-DD HH:MM:SS[.fraction] +HHMM ABBR": proleptic Gregorian with astronomical years
// (at least four digits, a minus sign before year 0), the fraction without trailing zeros,
// the offset again where the zone has no abbreviation.
std::string time_text(const pg::PointInTime& point);

}  // namespace report
