// Running one statement through the extended query protocol on the unnamed statement and
// portal: describe it, then bind its text parameters and read its rows (PostgreSQL docs,
// "Extended Query").
#pragma once

#include <string_view>
#include <vector>

#include "pg/decoding.hpp"
#include "pg/messages.hpp"
#include "pg/session.hpp"
#include "platform/result.hpp"

namespace pg {

// Parse + Describe + Sync: the result's columns, so each can be asked for in the format we
// decode; or the server's error.
platform::Result<std::vector<FieldDescription>> describe_statement(Session& session,
                                                                   std::string_view sql);

// Bind + Execute + Sync, then the answer row by row; the session stays busy until the server
// is ready again.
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
  const platform::MaybeError& error() const { return error_; }

  // Receives and drops the rest of the answer without decoding it.
  void finish();

 private:
  Session& session_;
  const std::vector<FieldDescription>& fields_;
  RowValues row_;
  platform::MaybeError error_;
  bool done_ = false;
  bool discarding_ = false;
};

}  // namespace pg
