// One connection to a PostgreSQL server: opening (attempts over every address), statements
// through the extended query protocol, and closing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pg/decoding.hpp"
#include "platform/result.hpp"

namespace pg {

// The run's call context: no deadline, no values, never cancelled.
struct Context {};

// Statement parameters, sent as text without a declared type.
using Params = std::vector<std::string>;

class Session;  // the protocol state behind a Connection

// The rows of one statement. Ends at the end of the result, at the first failure of the
// statement or the connection, or at a failed read; once ended, it answers no to every
// advance, and the rest of the result has been received and dropped.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  bool next();
  // Reads the current row's columns in order; stops at the first that cannot be read, leaving
  // later destinations untouched, and ends the rows.
  platform::MaybeError scan(std::initializer_list<ScanTarget> destinations);

 private:
  friend class Connection;
  struct State;
  explicit Rows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A settings error or a connect error, or a connection idle and ready for statements.
  static platform::Result<std::unique_ptr<Connection>> open(std::string_view connStr,
                                                           const Context& ctx);

  // Runs the statement, reads its first row into `destinations`, receives and drops the rest.
  // The error is the statement's failure before a row, else the read error, else a failure
  // while the rest arrived, else "no rows in result set" for an empty result.
  platform::MaybeError query_row(const Context& ctx, std::string_view sql, const Params& params,
                                 std::initializer_list<ScanTarget> destinations);

  // Runs the statement; a statement that fails yields rows that are already ended.
  Rows query(const Context& ctx, std::string_view sql, const Params& params = {});

  // Sends Terminate without waiting for an answer and closes the socket; does nothing when
  // already closed.
  platform::MaybeError close(const Context& ctx);

 private:
  explicit Connection(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

}  // namespace pg
