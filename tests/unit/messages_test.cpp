// The codec on byte buffers: exact frontend bytes, and backend decoders that accept what a
// server sends and reject truncated or padded bodies.
#include "pg/messages.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pg {
namespace {

using namespace std::string_literals;

// Big-endian encoders for the 4- and 2-byte integers that frame and fill protocol messages.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// The startup message has no type byte; its length 35 counts 4 for itself, 4 for the version
// (196608 here) and 27 for the null-terminated pairs plus the final null.
TEST(Messages, FrontendBytes) {
  std::string out;
  encode_startup(out, protocol_version_3_0, {{"user", "postgres"}, {"database", "db"}});
  EXPECT_EQ(out, be32(35) + be32(196608) + "user\0postgres\0database\0db\0\0"s);

  out.clear();
  // Bind: empty portal and statement names, zero parameter format codes, two parameters ("a74c"
  // with length 4, then an empty value with length 0, not NULL) and two result format codes; the
  // length adds to 28.
  encode_bind(out, "", "", {"a74c", ""}, {1, 0});
  EXPECT_EQ(out, "B"s + be32(4 + 1 + 1 + 2 + 2 + 4 + 4 + 4 + 0 + 2 + 4) + "\0\0"s + be16(0) +
                     be16(2) + be32(4) + "a74c" + be32(0) + be16(2) + be16(1) + be16(0));

  out.clear();
  // Parse carries the query and a zero parameter-type count; Describe uses 'S' for a statement
  // plus its empty name (length 6); Sync is only its length, 4.
  encode_parse(out, "", "SELECT $1");
  encode_describe_statement(out, "");
  encode_sync(out);
  EXPECT_EQ(out, "P"s + be32(4 + 1 + 10 + 2) + "\0SELECT $1\0"s + be16(0) + "D"s + be32(6) +
                     "S\0"s + "S"s + be32(4));

  out.clear();
  // Execute's length 9 is 4 for itself, one null for the empty portal and a 4-byte row limit of 0.
  encode_execute(out, "");
  encode_terminate(out);
  EXPECT_EQ(out, "E"s + be32(9) + "\0"s + be32(0) + "X"s + be32(4));

  out.clear();
  // The mechanism name ends in a null, but the response data after it is framed by its 4-byte
  // length (11) and has no terminator.
  encode_sasl_initial_response(out, "SCRAM-SHA-256", "n,,n=,r=abc");
  EXPECT_EQ(out, "p"s + be32(4 + 14 + 4 + 11) + "SCRAM-SHA-256\0"s + be32(11) + "n,,n=,r=abc");
}

// The result is the whole message size including the type byte (length 5 gives 6), or 0 while the
// 5-byte header is incomplete; a length below 4, a negative length or an oversized length is an
// error.
TEST(Messages, MessageSize) {
  EXPECT_EQ(decode_message_size("").value(), 0u);
  EXPECT_EQ(decode_message_size("Z"s + "\0\0\0"s).value(), 0u);  // header incomplete
  EXPECT_EQ(decode_message_size("Z"s + be32(5)).value(), 6u);
  EXPECT_FALSE(decode_message_size("Z"s + be32(3)));            // shorter than its own length
  EXPECT_FALSE(decode_message_size("D"s + be32(0x80000000u)));  // negative
  EXPECT_FALSE(decode_message_size("D"s + be32(0x7fffffffu)));  // beyond any sane message
}

TEST(Messages, Authentication) {
  // Code 5 carries exactly a 4-byte salt, code 10 a list of null-terminated mechanism names ended
  // by an empty one, and code 11 keeps the rest of the body as data.
  auto md5 = decode_authentication(be32(5) + "salt");
  ASSERT_TRUE(md5);
  EXPECT_EQ(md5.value().salt, "salt");

  auto sasl = decode_authentication(be32(10) + "SCRAM-SHA-256-PLUS\0SCRAM-SHA-256\0\0"s);
  ASSERT_TRUE(sasl);
  EXPECT_EQ(sasl.value().mechanisms, (std::vector<std::string>{"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}));

  auto next = decode_authentication(be32(11) + "r=abc,s=xyz,i=4096");
  ASSERT_TRUE(next);
  EXPECT_EQ(next.value().data, "r=abc,s=xyz,i=4096");

  // Each rejection breaks one of those shapes: a salt too short, a byte after a code that takes
  // none, a list without its terminators, and a body shorter than the 4-byte code.
  EXPECT_FALSE(decode_authentication(be32(5) + "sal"));           // short salt
  EXPECT_FALSE(decode_authentication(be32(0) + "x"));             // trailing byte
  EXPECT_FALSE(decode_authentication(be32(10) + "SCRAM"));        // unterminated list
  EXPECT_FALSE(decode_authentication("\0\0"s));                   // no code
}

TEST(Messages, ErrorResponse) {
  // Fields are picked by their one-letter code; severity comes from the S field as sent, not from
  // V, and unused fields such as P are skipped.
  auto error = decode_error_response("SFEHLER\0VERROR\0C42P01\0Mrelation \"t\" does not exist\0P15\0\0"s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.value().severity, "FEHLER");
  EXPECT_EQ(error.value().code, "42P01");
  EXPECT_EQ(error.value().message, "relation \"t\" does not exist");

  auto broken = decode_error_response("SERROR\0Mno end"s);
  ASSERT_FALSE(broken);
  // An error names the message type as a quoted character and the reason, here an unterminated
  // string.
  EXPECT_EQ(broken.error().text, "malformed message 'E' from the server: string not terminated");
  // Even when each field is terminated, the body must end with the extra null that closes the
  // field list.
  EXPECT_FALSE(decode_error_response("SERROR\0"s));  // missing final terminator
}

TEST(Messages, RowDescriptionAndDataRow) {
  // Builds one RowDescription field: the null-terminated name, then fixed-width values with the
  // type OID in fourth place.
  auto field = [](std::string name, std::uint32_t type) {
    return name + "\0"s + be32(0) + be16(0) + be32(type) + be16(16) + be32(0xffffffffu) + be16(0);
  };
  auto fields = decode_row_description(be16(2) + field("id", 2950) + field("status", 25));
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields.value().size(), 2u);
  EXPECT_EQ(fields.value()[0].name, "id");
  EXPECT_EQ(fields.value()[1].type_oid, 25u);
  EXPECT_FALSE(decode_row_description(be16(2) + field("id", 2950)));       // one field short
  // The 2-byte count is read as signed, so 0xffff means -1 and is rejected.
  EXPECT_FALSE(decode_row_description(be16(0xffff)));                      // negative count
  EXPECT_FALSE(decode_row_description(be16(1) + field("id", 2950) + "x"));  // trailing

  // Three columns: "ab" with length 2, length 0xffffffff (-1) as NULL, and length 0 as an empty
  // value that is not NULL.
  const std::string body = be16(3) + be32(2) + "ab" + be32(0xffffffffu) + be32(0);
  auto row = decode_data_row(body);  // the values are views into the body
  ASSERT_TRUE(row);
  ASSERT_EQ(row.value().size(), 3u);
  EXPECT_EQ(row.value()[0], std::optional<std::string_view>("ab"));
  EXPECT_FALSE(row.value()[1].has_value());
  EXPECT_EQ(row.value()[2], std::optional<std::string_view>(""));

  struct Case {
    const char* name;
    std::string body;
  };
  for (const Case& bad : std::initializer_list<Case>{
           {"value longer than body", be16(1) + be32(10) + "abc"},
           {"negative length", be16(1) + be32(0xfffffffeu)},
           {"missing column", be16(2) + be32(1) + "a"},
           {"trailing bytes", be16(1) + be32(1) + "ab"},
           {"negative count", be16(0x8000)},
       }) {
    // Each body is either too short for what it claims, has a negative length or count, or leaves
    // bytes after the last column.
    EXPECT_FALSE(decode_data_row(bad.body)) << bad.name;
  }
}

TEST(Messages, SmallMessages) {
  // ReadyForQuery must be exactly one status byte.
  EXPECT_EQ(decode_ready_for_query("I").value(), 'I');
  EXPECT_FALSE(decode_ready_for_query(""));
  EXPECT_FALSE(decode_ready_for_query("IT"));

  auto status = decode_parameter_status("TimeZone\0UTC\0"s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value().second, "UTC");
  // ParameterStatus needs both strings null-terminated.
  EXPECT_FALSE(decode_parameter_status("TimeZone\0UTC"s));

  auto key = decode_backend_key_data(be32(42) + be32(7));
  ASSERT_TRUE(key);
  EXPECT_EQ(key.value().process_id, 42);
  // BackendKeyData needs two whole 4-byte integers.
  EXPECT_FALSE(decode_backend_key_data(be32(42) + "ab"));

  auto negotiation = decode_negotiate_protocol_version(be32(196608) + be32(1) + "_pq_.x\0"s);
  ASSERT_TRUE(negotiation);
  EXPECT_EQ(negotiation.value().newest_version, 196608);
  // The option count must match the number of option names listed after it.
  EXPECT_FALSE(decode_negotiate_protocol_version(be32(196608) + be32(2) + "_pq_.x\0"s));

  EXPECT_EQ(decode_parameter_description(be16(1) + be32(25)).value(), 1);
  // ParameterDescription must hold one 4-byte OID per counted parameter.
  EXPECT_FALSE(decode_parameter_description(be16(2) + be32(25)));

  // decode_empty returns an error only when the body has bytes in it.
  EXPECT_FALSE(decode_empty('1', ""));
  EXPECT_TRUE(decode_empty('1', "x"));
}

TEST(Messages, HostileBodies) {
  // An unterminated option under a huge count: one failed read ends the decoding.
  auto negotiation = decode_negotiate_protocol_version(be32(196608) + be32(0x7fffffff) + "_pq_"s);
  ASSERT_FALSE(negotiation);
  EXPECT_EQ(negotiation.error().text, "malformed message 'v' from the server: string not terminated");
  // A count of 0x7fff columns with only four body bytes fails instead of decoding part of a row.
  EXPECT_FALSE(decode_data_row(be16(0x7fff) + be32(1)));  // huge count, short body

  // 'E' is accepted as a transaction status; an unknown status byte such as 'X' is rejected with
  // its own reason.
  EXPECT_EQ(decode_ready_for_query("E").value(), 'E');
  EXPECT_EQ(decode_ready_for_query("X").error().text,
            "malformed message 'Z' from the server: unknown transaction status");

  // The command tag must end in exactly one null at the end of the body, with nothing after it.
  EXPECT_EQ(decode_command_complete("SELECT 5\0"s).value(), "SELECT 5");
  EXPECT_FALSE(decode_command_complete("SELECT 5"));
  EXPECT_FALSE(decode_command_complete("SELECT 5\0x"s));

  // The notification decoder returns an error only for the unterminated payload; a fully
  // terminated body gives none.
  EXPECT_FALSE(decode_notification_response(be32(7) + "channel\0payload\0"s));
  EXPECT_TRUE(decode_notification_response(be32(7) + "channel\0payload"s));

  EXPECT_EQ(decode_notice_response("SNOTICE\0Mx"s).error().text,
            "malformed message 'N' from the server: string not terminated");

  // A type byte that isn't printable is shown by its code.
  EXPECT_EQ(message_type_text('D'), "'D'");
  // A space counts as non-printable here and is shown as a code, and '\xff' shows as 0xff without
  // sign extension.
  EXPECT_EQ(message_type_text('\0'), "0x00");
  EXPECT_EQ(message_type_text(' '), "0x20");
  EXPECT_EQ(message_type_text('\xff'), "0xff");
  // Size errors name the type the same way, so a type byte of 1 appears as 0x01.
  EXPECT_EQ(decode_message_size("\x01"s + be32(2)).error().text,
            "malformed message 0x01 from the server: invalid length");
}

}  // namespace
}  // namespace pg
