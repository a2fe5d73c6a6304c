// Fuzz target: the connection's state machine fed arbitrary bytes as everything the server
// says: start-up and log-in, then check_db's four statements and the report's value texts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pg/config.hpp"
#include "pg/decoding.hpp"
#include "pg/session.hpp"
#include "pg/startup.hpp"
#include "pg/statement.hpp"
#include "pg/uuid.hpp"
#include "platform/net.hpp"
#include "report/value_forms.hpp"

namespace {

// A server that says the fuzz input and hears nothing: reads hand out the input in pieces of
// a fixed size (so messages also arrive split), writes are swallowed, the end reads as EOF.
class ScriptedServer final : public platform::Stream {
 public:
  ScriptedServer(std::string_view said, std::size_t piece) : said_(said), piece_(piece) {}

  platform::Result<std::size_t> read_some(std::span<char> into, platform::Deadline) override {
    if (closed_) return platform::Error{"read: use of closed connection", {}};
    const std::size_t count = std::min({into.size(), said_.size(), piece_});
    std::memcpy(into.data(), said_.data(), count);
    said_.remove_prefix(count);
    return count;
  }

  platform::MaybeError write_all(std::string_view, platform::Deadline) override {
    if (closed_) return platform::Error{"use of closed connection", {}};
    return std::nullopt;
  }

  platform::MaybeError close() override {
    closed_ = true;
    return std::nullopt;
  }

 private:
  std::string_view said_;
  std::size_t piece_;
  bool closed_ = false;
};

constexpr const char* sessionID = "a74c3a39-e2f5-4f21-ae46-94bb700b8910";
constexpr const char* zeroSessionID = "00000000-0000-0000-0000-000000000000";
constexpr const char* countStatement =
    "SELECT count(*) FROM candidate_answers WHERE session_id = $1";

// check_db's run after the log-in, statement by statement, with the texts it would print.
void check_run(pg::Session& session) {
  report::SessionRecord sess;
  if (!pg::read_first_row(session,
                          "SELECT id, candidate_id, status FROM test_sessions WHERE id = $1",
                          {sessionID}, {&sess.ID, &sess.CandidateID, &sess.Status})) {
    (void)report::session_record_text(sess);
  }
  std::int64_t count = 0;
  // A failed count ends check_db's run.
  if (pg::read_first_row(session, countStatement, {sessionID}, {&count})) return;
  std::int64_t zeroCount = 0;
  (void)pg::read_first_row(session, countStatement, {zeroSessionID}, {&zeroCount});
  (void)report::decimal_text(zeroCount);

  auto fields = pg::describe_statement(
      session,
      "SELECT session_id, question_id, created_at FROM candidate_answers "
      "ORDER BY created_at DESC LIMIT 5");
  if (!fields) return;
  pg::ResultReader reader(session, fields.value());
  if (reader.start({})) return;
  while (reader.next_row()) {
    pg::Uuid sid;
    pg::Uuid qid;
    pg::PointInTime cat;
    if (pg::scan_row(fields.value(), reader.row(), {&sid, &qid, &cat})) {
      reader.finish();
      break;
    }
    (void)pg::to_text(sid);
    (void)pg::to_text(qid);
    (void)report::time_text(cat);
  }
}

}  // namespace

// The first byte sets the read size (0: as much as fits); the rest is what the server says.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
  const std::string_view said(reinterpret_cast<const char*>(data + 1), size - 1);

  pg::Config config;
  config.host = "localhost";
  config.user = "postgres";
  config.database = "db_quillmarrow";
  config.password = "fuzz-password";
  auto session = pg::log_in(std::make_unique<ScriptedServer>(said, piece), config);
  if (!session) return 0;
  check_run(*session.value());
  (void)session.value()->terminate();
  return 0;
}
