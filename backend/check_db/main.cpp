// check_db: checks an assessment application's PostgreSQL database and prints a short report.
// One routine, in a fixed order: open, look up the test session, count answers, list the
// newest answers, close. Two fatal paths end it with a log entry and status 1.
#include <cstdint>
#include <exception>
#include <string>

#include "pg/connection.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "report/fatal.hpp"
#include "report/output.hpp"
#include "report/value_forms.hpp"

namespace {

constexpr const char* sessionID = "a74c3a39-e2f5-4f21-ae46-94bb700b8910";
constexpr const char* zeroSessionID = "00000000-0000-0000-0000-000000000000";

// The password is never built in: it comes with CHECK_DB_URL, or from PGPASSWORD or the
// password file when the URL has none.
constexpr const char* defaultConnStr =
    "postgres://postgres@localhost:5432/db_quillmarrow?sslmode=disable";

std::string connection_setting() {
  auto fromEnv = platform::env("CHECK_DB_URL");
  return fromEnv && !fromEnv->empty() ? *fromEnv : defaultConnStr;
}

// Closes the connection when main leaves, also by unwinding; disarmed before it runs so the
// close happens at most once. The fatal ending never unwinds, so it never closes.
class PendingClose {
 public:
  PendingClose(pg::Connection& conn, const pg::Context& ctx) : conn_(&conn), ctx_(&ctx) {}
  PendingClose(const PendingClose&) = delete;
  PendingClose& operator=(const PendingClose&) = delete;
  ~PendingClose() { run(); }

  void run() {
    pg::Connection* conn = conn_;
    conn_ = nullptr;
    if (conn != nullptr) (void)conn->close(*ctx_);
  }

 private:
  pg::Connection* conn_;
  const pg::Context* ctx_;
};

void check_run() {
  const std::string connStr = connection_setting();
  const pg::Context ctx;

  auto opened = pg::Connection::open(connStr, ctx);
  if (!opened) report::fatal(opened.error());
  pg::Connection& conn = *opened.value();
  PendingClose pendingClose(conn, ctx);

  report::SessionRecord sess;
  platform::MaybeError err =
      conn.query_row(ctx, "SELECT id, candidate_id, status FROM test_sessions WHERE id = $1",
                     {sessionID}, {&sess.ID, &sess.CandidateID, &sess.Status});
  if (err) {
    report::print(std::string("Session ") + sessionID + " not found: " + err->text + "\n");
  } else {
    report::print("Session found: " + report::session_record_text(sess) + "\n");
  }

  const char* countStatement = "SELECT count(*) FROM candidate_answers WHERE session_id = $1";
  std::int64_t count = 0;
  err = conn.query_row(ctx, countStatement, {sessionID}, {&count});
  if (err) report::fatal(*err);

  std::int64_t zeroCount = 0;
  (void)conn.query_row(ctx, countStatement, {zeroSessionID}, {&zeroCount});
  report::print("Answers for ZERO session: " + report::decimal_text(zeroCount) + "\n");

  report::print_line("\n5 Most recent answers in candidate_answers:");
  pg::Rows arows = conn.query(
      ctx,
      "SELECT session_id, question_id, created_at FROM candidate_answers "
      "ORDER BY created_at DESC LIMIT 5");
  while (arows.next()) {
    pg::Uuid sid;
    pg::Uuid qid;
    pg::PointInTime cat;
    (void)arows.scan({&sid, &qid, &cat});
    report::print("- Session: " + pg::to_text(sid) + ", Question: " + pg::to_text(qid) +
                  ", At: " + report::time_text(cat) + "\n");
  }

  pendingClose.run();
}

}  // namespace

int main() {
  platform::prepare_process();
  try {
    check_run();
  } catch (const std::exception& fault) {
    // Only an internal fault (such as memory running out) gets here; the pending close has run.
    report::fatal(platform::Error{std::string("internal error: ") + fault.what(), {}});
  }
  return 0;
}
