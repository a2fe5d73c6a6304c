// Column values into destinations: the read rules for UUIDs, texts, counts and points in time.
#include "pg/decoding.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pg {
namespace {

using namespace std::string_literals;

// Type OIDs passed to the decoder; the OID, not the destination, picks the read rules for each
// value.
constexpr std::uint32_t int4_oid = 23, int8_oid = 20, text_oid = 25, unknown_oid = 705,
                        timestamp_oid = 1114, timestamptz_oid = 1184, uuid_oid = 2950;

// Encodes a value as eight big-endian bytes, most significant first, the binary form of int8 and
// timestamp columns; for example, be64(-1) gives eight 0xff bytes.
std::string be64(std::int64_t value) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) {
    out += static_cast<char>(static_cast<std::uint64_t>(value) >> shift);
  }
  return out;
}

// Turns the decoder's optional error into its text, or "(none)" when there is no error, so
// messages can be compared with EXPECT_EQ.
std::string cause(const platform::MaybeError& err) { return err ? err->text : "(none)"; }

// result_format asks for binary (1) only for the listed OIDs; any other OID, including ones with
// no read rule here, is read as text (0).
TEST(Decoding, ResultFormats) {
  for (std::uint32_t binary : {uuid_oid, int8_oid, int4_oid, timestamp_oid, timestamptz_oid}) {
    EXPECT_EQ(result_format(binary), 1) << binary;
  }
  for (std::uint32_t text : {text_oid, unknown_oid, 1043u, 19u, 1700u}) {
    EXPECT_EQ(result_format(text), 0) << text;
  }
}

TEST(Decoding, Uuid) {
  // Sixteen raw bytes stand in for a binary uuid column; to_text prints them as lowercase hex in
  // 8-4-4-4-12 groups.
  const std::string raw = "\xa7\x4c\x3a\x39\xe2\xf5\x4f\x21\xae\x46\x94\xbb\x70\x0b\x89\x10"s;
  Uuid uuid;
  EXPECT_FALSE(scan_value(uuid_oid, raw, &uuid));
  EXPECT_EQ(to_text(uuid), "a74c3a39-e2f5-4f21-ae46-94bb700b8910");

  // A NULL value and empty text both succeed and leave the destination all zero.
  Uuid untouched;
  EXPECT_FALSE(scan_value(uuid_oid, std::nullopt, &untouched));  // NULL keeps all-zero
  EXPECT_FALSE(scan_value(text_oid, ""s, &untouched));           // empty text too
  EXPECT_EQ(untouched, Uuid{});

  Uuid from_text;
  // The text form is read without regard to case, so uppercase input yields the same bytes as the
  // binary value.
  EXPECT_FALSE(scan_value(text_oid, "A74C3A39-E2F5-4F21-AE46-94BB700B8910"s, &from_text));
  EXPECT_EQ(from_text, uuid);

  // A bad text uuid fails with a message starting "Scan: " (rfind at 0 checks the prefix), and a
  // binary value must be exactly 16 bytes; neither failure writes to the destination.
  EXPECT_EQ(cause(scan_value(text_oid, "not-a-uuid"s, &untouched)).rfind("Scan: ", 0), 0u);
  EXPECT_EQ(cause(scan_value(uuid_oid, "short"s, &untouched)), "invalid length for uuid: 5");
  EXPECT_EQ(untouched, Uuid{});
}

TEST(Decoding, TextAndCounts) {
  std::string text = "before";
  // An unknown-typed value is copied as text exactly as sent, with its spaces and line feed kept.
  EXPECT_FALSE(scan_value(unknown_oid, " as sent \n"s, &text));
  EXPECT_EQ(text, " as sent \n");
  // NULL into a string is an error rather than an empty string, and the previous content survives.
  EXPECT_EQ(cause(scan_value(text_oid, std::nullopt, &text)), "cannot scan NULL into string");
  EXPECT_EQ(text, " as sent \n");

  std::int64_t count = 7;
  EXPECT_FALSE(scan_value(int8_oid, be64(std::numeric_limits<std::int64_t>::max()), &count));
  EXPECT_EQ(count, std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(scan_value(int8_oid, be64(-1), &count));
  EXPECT_EQ(count, -1);
  // Four bytes 0xfffffffe read as int4 are sign-extended to -2 in the 64-bit destination.
  EXPECT_FALSE(scan_value(int4_oid, "\xff\xff\xff\xfe"s, &count));
  EXPECT_EQ(count, -2);

  // The count is reset to 7 so the three failures below (wrong length, NULL, a text column) can be
  // shown to leave it unchanged.
  count = 7;
  EXPECT_EQ(cause(scan_value(int8_oid, "1234"s, &count)), "invalid length for int8: 4");
  EXPECT_EQ(cause(scan_value(int8_oid, std::nullopt, &count)), "cannot scan NULL into int64");
  EXPECT_EQ(cause(scan_value(text_oid, "12"s, &count)), "cannot scan type OID 25 into int64");
  EXPECT_EQ(count, 7);
}

// Binary timestamps count microseconds from 2000-01-01 and are turned into Unix seconds plus
// nanoseconds; for example, 1'250'000 µs gives 946684800 + 1 = 946684801 s and 250'000'000 ns,
// while -1 µs floors to 946684799 s and 999'999'000 ns, so nanos stay non-negative.
TEST(Decoding, PointsInTime) {
  struct Case {
    const char* name;
    std::int64_t micros;  // since 2000-01-01
    std::int64_t unix_seconds;
    std::int32_t nanos;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"epoch", 0, 946684800, 0},
           {"fraction", 1'250'000, 946684801, 250'000'000},
           {"before 2000 floors", -1, 946684799, 999'999'000},
           {"year 1", -63082281600'000'000, -62135596800, 0},
           {"4713 BC", -211813488000'000'000, -211813488000 + 946684800, 0},
       }) {
    PointInTime point;
    EXPECT_FALSE(scan_value(timestamp_oid, be64(c.micros), &point)) << c.name;
    EXPECT_EQ(point.unix_seconds, c.unix_seconds) << c.name;
    EXPECT_EQ(point.nanos, c.nanos) << c.name;
    // A timestamp without zone is marked to be shown as UTC; the timestamptz check below expects
    // the local zone instead.
    EXPECT_EQ(point.zone, ShownZone::utc) << c.name;
  }

  PointInTime local;
  EXPECT_FALSE(scan_value(timestamptz_oid, be64(0), &local));
  EXPECT_EQ(local.zone, ShownZone::local);

  PointInTime untouched;
  EXPECT_EQ(cause(scan_value(timestamptz_oid, std::nullopt, &untouched)), "cannot scan NULL into time");
  // The largest and smallest int64 values are read as infinity and -infinity and are rejected,
  // since neither can be a point in time.
  EXPECT_EQ(cause(scan_value(timestamptz_oid, be64(std::numeric_limits<std::int64_t>::max()), &untouched)),
            "cannot scan infinity into time");
  EXPECT_EQ(cause(scan_value(timestamp_oid, be64(std::numeric_limits<std::int64_t>::min()), &untouched)),
            "cannot scan -infinity into time");
  EXPECT_EQ(cause(scan_value(timestamp_oid, "1234"s, &untouched)), "invalid length for timestamp: 4");
  EXPECT_EQ(untouched, PointInTime{});
}

// scan_row fills destinations left to right and stops at the first failure: dest[0] gets the 0x11
// bytes, the NULL uuid in dest[1] passes as all-zero, and the NULL text in dest[2] fails, so
// status keeps "kept".
TEST(Decoding, RowStopsAtFirstFailure) {
  const std::vector<FieldDescription> fields = {{"id", uuid_oid}, {"candidate_id", uuid_oid},
                                                {"status", text_oid}};
  const std::string id(16, '\x11');
  Uuid first, second;
  std::string status = "kept";
  RowValues values = {id, std::nullopt, std::nullopt};
  auto err = scan_row(fields, values, {&first, &second, &status});
  EXPECT_EQ(cause(err), "can't scan into dest[2] (col: status): cannot scan NULL into string");
  EXPECT_EQ(first.bytes[0], 0x11);
  EXPECT_EQ(status, "kept");

  // A column named "?column?" counts as anonymous, so the error leaves out the column name; the
  // 3-byte int8 value fails on its length.
  const std::vector<FieldDescription> anonymous = {{"?column?", int8_oid}};
  std::int64_t count = 0;
  EXPECT_EQ(cause(scan_row(anonymous, {"123"s}, {&count})),
            "can't scan into dest[0]: invalid length for int8: 3");

  // Passing fewer destinations than there are columns is an error in itself.
  EXPECT_TRUE(scan_row(fields, values, {&first}));  // destinations must match the columns
}

}  // namespace
}  // namespace pg
