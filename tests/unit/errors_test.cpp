// The client's user-facing error texts.
#include "pg/errors.hpp"

#include <gtest/gtest.h>

namespace pg {
namespace {

using platform::Error;

// The text puts severity first, then the message, then the SQLSTATE, all as the server sent them;
// the code is also kept as a field and survives a wrapping prefix.
TEST(Errors, ServerErrorKeepsCodeAndSeverityAsSent) {
  Error error = server_error({"FATAL", "28P01", "password authentication failed for user \"u\""});
  EXPECT_EQ(error.text, "FATAL: password authentication failed for user \"u\" (SQLSTATE 28P01)");
  EXPECT_EQ(error.sqlstate, "28P01");
  EXPECT_EQ(error.wrapped("failed SASL auth: ").sqlstate, "28P01");

  // Severity is matched without regard to case but as a whole word, so "fatal" counts and "FATALE"
  // does not.
  EXPECT_TRUE(is_fatal({"fatal", "", ""}));
  EXPECT_FALSE(is_fatal({"ERROR", "", ""}));
  EXPECT_FALSE(is_fatal({"FATALE", "", ""}));
}

// With one attempt, the attempt follows the colon on the same line; with several, each goes on its
// own line behind a tab, in the order given.
TEST(Errors, ConnectErrorLayout) {
  const Error one = attempt_error("127.0.0.1:5432", "localhost", Error{"dial error: refused", {}});
  EXPECT_EQ(connect_error("postgres", "db_quillmarrow", joined_attempts({one})).text,
            "failed to connect to `user=postgres database=db_quillmarrow`: "
            "127.0.0.1:5432 (localhost): dial error: refused");

  const Error two = attempt_error("[::1]:5432", "localhost", Error{"dial error: refused", {}});
  EXPECT_EQ(connect_error("postgres", "db_quillmarrow", joined_attempts({two, one})).text,
            "failed to connect to `user=postgres database=db_quillmarrow`:\n"
            "\t[::1]:5432 (localhost): dial error: refused\n"
            "\t127.0.0.1:5432 (localhost): dial error: refused");
}

// The column name is shown in parentheses after the destination index, except for the anonymous
// "?column?".
TEST(Errors, ReadErrorNamesColumnUnlessAnonymous) {
  const Error cause{"cannot scan NULL into string", {}};
  EXPECT_EQ(read_error(2, "status", cause).text,
            "can't scan into dest[2] (col: status): cannot scan NULL into string");
  EXPECT_EQ(read_error(0, "?column?", cause).text,
            "can't scan into dest[0]: cannot scan NULL into string");
}

}  // namespace
}  // namespace pg
