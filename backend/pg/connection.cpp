// The Connection the tool sees: opening over every resolved address, statements, close.
#include "pg/connection.hpp"

#include <optional>

#include "pg/config.hpp"
#include "pg/errors.hpp"
#include "pg/session.hpp"
#include "pg/startup.hpp"
#include "pg/statement.hpp"
#include "platform/net.hpp"

namespace pg {

using platform::Error;
using platform::MaybeError;
using platform::Result;

namespace {

// A wrong password, a missing database or a refused right won't differ at another address.
bool ends_attempts(const Error& error) {
  // Any other SQLSTATE, including an empty one, lets the next address be tried.
  return error.sqlstate == "28P01" || error.sqlstate == "3D000" || error.sqlstate == "42501";
}

}  // namespace

// Held through a pointer, so fields and the reader keep their addresses when Rows is moved.
struct Rows::State {
  std::vector<FieldDescription> fields;
  std::optional<ResultReader> reader;
  // ended: no more rows will come; on_row: a row was just delivered and may be scanned.
  bool ended = false;
  bool on_row = false;
};

Rows::Rows(std::unique_ptr<State> state) : state_(std::move(state)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

bool Rows::next() {
  State& state = *state_;
  // Cleared first, so a scan after next returned false is refused.
  state.on_row = false;
  if (state.ended) return false;
  if (state.reader->next_row()) {
    state.on_row = true;
    return true;
  }
  state.ended = true;
  return false;
}

MaybeError Rows::scan(std::initializer_list<ScanTarget> destinations) {
  State& state = *state_;
  // Refused before the first next, after the end, or after a failed scan.
  if (!state.on_row) return Error{"no current row to scan", {}};
  MaybeError err = scan_row(state.fields, state.reader->row(), destinations);
  if (err) {
    // A row that can't be read ends the rows; the rest is received so the connection is
    // ready for what follows.
    state.reader->finish();
    // Once ended, next answers false without touching the reader again.
    state.ended = true;
    state.on_row = false;
  }
  return err;
}

Connection::Connection(std::unique_ptr<Session> session) : session_(std::move(session)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::open(std::string_view connStr,
                                                    [[maybe_unused]] const Context& ctx) {
  auto parsed = parse_config(connStr, ConfigSources::from_platform());
  if (!parsed) return parsed.error();
  const Config& config = parsed.value();

  // A resolve failure fails the open before any attempt, wrapped once more by connect_error.
  auto addresses = platform::resolve(config.host, config.port);
  if (!addresses) {
    return connect_error(config.user, config.database,
                         addresses.error().wrapped("hostname resolving error: "));
  }
  // prefer-standby looks for a standby first and takes any server in a second round.
  const bool prefer_standby = config.target_session_attrs == TargetSessionAttrs::prefer_standby;
  // Other settings give one round; with prefer-standby every address may be tried twice.
  const std::vector<TargetSessionAttrs> rounds =
      prefer_standby ? std::vector{TargetSessionAttrs::standby, TargetSessionAttrs::any}
                     : std::vector{config.target_session_attrs};
  // Collects every failed attempt across both rounds, so the final error lists them all in the
  // order tried.
  std::vector<Error> failures;
  for (TargetSessionAttrs wanted : rounds) {
    for (const platform::Address& address : addresses.value()) {
      auto session = start_session(config, address, wanted);
      // The first session that starts wins; earlier failures are discarded.
      if (session) return std::unique_ptr<Connection>(new Connection(std::move(session.value())));
      failures.push_back(attempt_error(address.dial_text, config.host, session.error()));
      // Stops at once, yet still reports every attempt made so far.
      if (ends_attempts(session.error())) {
        return connect_error(config.user, config.database, joined_attempts(failures));
      }
    }
  }
  return connect_error(config.user, config.database, joined_attempts(failures));
}

MaybeError Connection::query_row([[maybe_unused]] const Context& ctx, std::string_view sql,
                                 const Params& params,
                                 std::initializer_list<ScanTarget> destinations) {
  // On a closed connection this fails with "conn closed" before anything is sent.
  return read_first_row(*session_, sql, params, destinations);
}

Rows Connection::query([[maybe_unused]] const Context& ctx, std::string_view sql,
                       const Params& params) {
  // Starts ended, so each early return below gives rows that answer false at once; the errors on
  // these paths are not kept.
  auto state = std::make_unique<Rows::State>();
  state->ended = true;
  // A closed session sends nothing and yields ended rows.
  if (session_->state() == SessionState::closed) return Rows(std::move(state));
  auto fields = describe_statement(*session_, sql);
  if (!fields) return Rows(std::move(state));
  state->fields = std::move(fields.value());
  state->reader.emplace(*session_, state->fields);
  // A failure from start leaves the rows ended; only a good start makes them readable.
  if (state->reader->start(params)) return Rows(std::move(state));
  state->ended = false;
  return Rows(std::move(state));
}

MaybeError Connection::close([[maybe_unused]] const Context& ctx) { return session_->terminate(); }

}  // namespace pg
