// Value decoding for the column types the tool reads (PostgreSQL's binary send formats for
// uuid, int2/int4/int8 and timestamp/timestamptz; text as sent).
#include "pg/decoding.hpp"

#include <limits>

#include "pg/errors.hpp"

namespace pg {
namespace {

using platform::Error;
using platform::MaybeError;

namespace oid {
// Fixed type OIDs of PostgreSQL's built-in types; only these are decoded from binary.
constexpr std::uint32_t int8 = 20;
constexpr std::uint32_t int2 = 21;
constexpr std::uint32_t int4 = 23;
constexpr std::uint32_t timestamp = 1114;
constexpr std::uint32_t timestamptz = 1184;
constexpr std::uint32_t uuid = 2950;
}  // namespace oid

// Seconds from 1970-01-01 to PostgreSQL's epoch, 2000-01-01.
constexpr std::int64_t postgres_epoch_unix_seconds = 946684800;

// Unknown types are shown by number, e.g. 9999 gives "type OID 9999".
std::string type_name(std::uint32_t type_oid) {
  switch (type_oid) {
    case oid::int8: return "int8";
    case oid::int2: return "int2";
    case oid::int4: return "int4";
    case oid::timestamp: return "timestamp";
    case oid::timestamptz: return "timestamptz";
    case oid::uuid: return "uuid";
    default: return "type OID " + std::to_string(type_oid);
  }
}

Error cannot_scan(std::uint32_t type_oid, std::string_view into) {
  return Error{"cannot scan " + type_name(type_oid) + " into " + std::string(into), {}};
}

Error invalid_length(std::string_view type, std::size_t length) {
  return Error{"invalid length for " + std::string(type) + ": " + std::to_string(length), {}};
}

// Reads up to 8 bytes, most significant first. For {0xFF, 0xFE}: bits 0xFFFE, width 16, top bit
// set, so the upper 48 bits are filled with ones and the result is -2.
std::int64_t big_endian(std::string_view bytes) {
  std::uint64_t bits = 0;
  for (char byte : bytes) bits = (bits << 8) | static_cast<unsigned char>(byte);
  // Sign-extend values narrower than 8 bytes.
  const unsigned width = static_cast<unsigned>(bytes.size()) * 8;
  // Width 64 needs no extension and an empty input stays 0; the width > 0 test also keeps width -
  // 1 from being evaluated when width is 0.
  if (width < 64 && width > 0 && (bits >> (width - 1)) != 0) bits |= ~std::uint64_t{0} << width;
  return static_cast<std::int64_t>(bits);
}

// Binary exactly when result_format asked the server for it, so these bytes are not text.
bool is_binary(std::uint32_t type_oid) { return result_format(type_oid) == 1; }

platform::Result<std::int64_t> decode_integer(std::uint32_t type_oid, std::string_view bytes) {
  std::size_t width = 0;
  switch (type_oid) {
    case oid::int8: width = 8; break;
    case oid::int4: width = 4; break;
    case oid::int2: width = 2; break;
    default: return cannot_scan(type_oid, "int64");
  }
  // The length must match exactly: an int4 column sent as 3 bytes gives "invalid length for int4:
  // 3".
  if (bytes.size() != width) return invalid_length(type_name(type_oid), bytes.size());
  return big_endian(bytes);
}

MaybeError scan_uuid(std::uint32_t type_oid, std::optional<std::string_view> value, Uuid& into) {
  if (!value) return std::nullopt;  // NULL leaves the all-zero UUID
  if (type_oid == oid::uuid) {
    if (value->size() != 16) return invalid_length("uuid", value->size());
    for (std::size_t i = 0; i < 16; ++i) into.bytes[i] = static_cast<std::uint8_t>((*value)[i]);
    return std::nullopt;
  }
  // Other binary types can't be a UUID; text columns fall through to parsing.
  if (is_binary(type_oid)) return cannot_scan(type_oid, "uuid");
  // An empty text value leaves the destination unchanged, like NULL.
  if (value->empty()) return std::nullopt;
  auto parsed = parse_uuid(*value);
  if (!parsed) return parsed.error().wrapped("Scan: ");
  into = parsed.value();
  return std::nullopt;
}

MaybeError scan_text(std::uint32_t type_oid, std::optional<std::string_view> value,
                     std::string& into) {
  if (!value) return Error{"cannot scan NULL into string", {}};
  // A uuid arrives as 16 raw bytes and is turned into its text form.
  if (type_oid == oid::uuid) {
    if (value->size() != 16) return invalid_length("uuid", value->size());
    Uuid uuid;
    for (std::size_t i = 0; i < 16; ++i) uuid.bytes[i] = static_cast<std::uint8_t>((*value)[i]);
    into = to_text(uuid);
    return std::nullopt;
  }
  // Integers arrive binary and are written in decimal, e.g. int2 bytes {0xFF, 0xFE} give "-2".
  if (type_oid == oid::int8 || type_oid == oid::int4 || type_oid == oid::int2) {
    auto number = decode_integer(type_oid, *value);
    if (!number) return number.error();
    into = std::to_string(number.value());
    return std::nullopt;
  }
  // Any other binary type, such as the timestamps, is refused; text types are copied as sent.
  if (is_binary(type_oid)) return cannot_scan(type_oid, "string");
  into.assign(value->data(), value->size());
  return std::nullopt;
}

MaybeError scan_int64(std::uint32_t type_oid, std::optional<std::string_view> value,
                      std::int64_t& into) {
  // NULL is an error here, unlike for a UUID destination.
  if (!value) return Error{"cannot scan NULL into int64", {}};
  auto number = decode_integer(type_oid, *value);
  if (!number) return number.error();
  into = number.value();
  return std::nullopt;
}

MaybeError scan_time(std::uint32_t type_oid, std::optional<std::string_view> value,
                     PointInTime& into) {
  // A wrong type is reported before NULL is considered; a NULL of a wrong type gets the NULL
  // message.
  if (type_oid != oid::timestamp && type_oid != oid::timestamptz) {
    return value ? cannot_scan(type_oid, "time") : Error{"cannot scan NULL into time", {}};
  }
  if (!value) return Error{"cannot scan NULL into time", {}};
  if (value->size() != 8) return invalid_length(type_name(type_oid), value->size());
  const std::int64_t micros = big_endian(*value);
  // The extreme int64 values are the server's infinity and -infinity.
  if (micros == std::numeric_limits<std::int64_t>::max()) {
    return Error{"cannot scan infinity into time", {}};
  }
  if (micros == std::numeric_limits<std::int64_t>::min()) {
    return Error{"cannot scan -infinity into time", {}};
  }
  // Floor division keeps instants before 2000 right and cannot overflow.
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t rest = micros % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    seconds -= 1;
  }
  into.unix_seconds = seconds + postgres_epoch_unix_seconds;
  // rest is below 1,000,000, so nanos stays under 10^9 and fits in 32 bits.
  into.nanos = static_cast<std::int32_t>(rest * 1000);
  // timestamptz is marked for showing in local time, timestamp in UTC.
  into.zone = type_oid == oid::timestamptz ? ShownZone::local : ShownZone::utc;
  return std::nullopt;
}

}  // namespace

// Used both to request result formats and, through is_binary, to decide how received bytes are
// read.
std::int16_t result_format(std::uint32_t type_oid) {
  switch (type_oid) {
    case oid::int8:
    case oid::int2:
    case oid::int4:
    case oid::timestamp:
    case oid::timestamptz:
    case oid::uuid:
      return 1;
    default:
      return 0;
  }
}

MaybeError scan_value(std::uint32_t type_oid, std::optional<std::string_view> value,
                      const ScanTarget& destination) {
  // The visitor picks the scan function by the pointer type the ScanTarget holds.
  struct Visitor {
    std::uint32_t type_oid;
    std::optional<std::string_view> value;
    MaybeError operator()(Uuid* into) const { return scan_uuid(type_oid, value, *into); }
    MaybeError operator()(std::string* into) const { return scan_text(type_oid, value, *into); }
    MaybeError operator()(std::int64_t* into) const { return scan_int64(type_oid, value, *into); }
    MaybeError operator()(PointInTime* into) const { return scan_time(type_oid, value, *into); }
  };
  return std::visit(Visitor{type_oid, value}, destination);
}

MaybeError scan_row(const std::vector<FieldDescription>& fields, const RowValues& values,
                    std::initializer_list<ScanTarget> destinations) {
  // All three counts must match; the message names the row's column count.
  if (destinations.size() != values.size() || fields.size() != values.size()) {
    return Error{"can't scan a row of " + std::to_string(values.size()) + " columns into " +
                     std::to_string(destinations.size()) + " destinations",
                 {}};
  }
  std::size_t index = 0;
  for (const ScanTarget& destination : destinations) {
    // index advances with each destination, pairing it with the field and value at the same
    // position.
    if (auto cause = scan_value(fields[index].type_oid, values[index], destination)) {
      return read_error(index, fields[index].name, *cause);
    }
    ++index;
  }
  return std::nullopt;
}

}  // namespace pg
