// Reading column values into the client's destinations: which types travel in binary, and
// how each value becomes a UUID, a text, a 64-bit integer or a point in time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pg/messages.hpp"
#include "pg/point_in_time.hpp"
#include "pg/uuid.hpp"
#include "platform/result.hpp"

namespace pg {

// Where a column's value goes; the column's type decides how it is read.
using ScanTarget = std::variant<Uuid*, std::string*, std::int64_t*, PointInTime*>;

using RowValues = std::vector<std::optional<std::string_view>>;  // absent: NULL

// 1 (binary) for the types decoded here, which makes them independent of the server's
// DateStyle and TimeZone; 0 (text) for everything else.
std::int16_t result_format(std::uint32_t type_oid);

// Reads one value; on failure the destination is untouched and the error is the cause that
// a read error wraps.
platform::MaybeError scan_value(std::uint32_t type_oid, std::optional<std::string_view> value,
                                const ScanTarget& destination);

// Reads the columns in order and stops at the first that fails, with its read error; the
// destinations before it keep their new values, the later ones are untouched.
platform::MaybeError scan_row(const std::vector<FieldDescription>& fields, const RowValues& values,
                              std::initializer_list<ScanTarget> destinations);

}  // namespace pg
