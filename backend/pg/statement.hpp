// Running one statement through the extended query protocol on the unnamed statement and
// portal: describe it, then bind its text parameters and read its rows (PostgreSQL docs,
// "Extended Query" and "Message Flow").
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pg/decoding.hpp"
#include "pg/messages.hpp"
#include "pg/session.hpp"
#include "platform/result.hpp"

namespace pg {

// Parse + Describe + Sync: the result's columns, so each can be asked for in the format we
// decode; or the server's error. A server error after ParseComplete reads
// "prepare failed after ParseComplete: <error>".
platform::Result<std::vector<FieldDescription>> describe_statement(Session& session,
                                                                   std::string_view sql);

// Bind + Execute + Sync, then the answer row by row; the session stays busy until the server
// is ready again. A message out of the protocol's order, or one that doesn't decode, closes
// the session: the stream can't be trusted past it.
class ResultReader {
 public:
  ResultReader(Session& session, const std::vector<FieldDescription>& fields);

  // Sends the statement's parameters; a failed send ends the reader with that error.
  platform::MaybeError start(const std::vector<std::string>& params);

  // True with the next row in row(); false at the end, after which error() tells whether the
  // statement or the connection failed.
  bool next_row();
  // Valid until the next call to next_row() or finish().
  const RowValues& row() const { return row_; }
  // The first failure; a later one doesn't replace it.
  const platform::MaybeError& error() const { return error_; }

  // Receives and drops the rest of the answer, up to the server's readiness.
  void finish();

 private:
  // What the server may send next, by the protocol's order.
  enum class Phase { binding, rows, completed, failed, done };

  void fail(platform::Error error);
  // Closes the session and ends the reader; false, for next_row to hand on.
  bool protocol_fault(platform::Error error);

  Session& session_;
  const std::vector<FieldDescription>& fields_;
  RowValues row_;
  platform::MaybeError error_;
  Phase phase_ = Phase::binding;
  bool discarding_ = false;
};

// The single-row read: runs the statement, reads its first row into `destinations` (each
// written as soon as it is read), then receives and drops the rest. The error is the
// statement's failure before a row, else the read error, else a failure while the rest
// arrived, else "no rows in result set" for an empty result.
platform::MaybeError read_first_row(Session& session, std::string_view sql,
                                    const std::vector<std::string>& params,
                                    std::initializer_list<ScanTarget> destinations);

}  // namespace pg
