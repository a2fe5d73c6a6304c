// The extended query flow over a Session: describe, bind, execute, rows, each answer checked
// against the order the protocol gives it.
#include "pg/statement.hpp"

#include "pg/errors.hpp"

namespace pg {
namespace {

using platform::Error;
using platform::MaybeError;
using platform::Result;

// The message names the type through message_type_text, for example "received unexpected message "
// followed by that text.
Error unexpected_message(char type) {
  return Error{"received unexpected message " + message_type_text(type), {}};
}

// A broken or out-of-order message leaves the stream out of step: the session can't go on.
Error protocol_fault(Session& session, Error error) {
  // The error comes back unchanged, so callers can abandon and return in one expression.
  session.abandon();
  return error;
}

// The next reply to our request, past notices, notifications and parameter reports, which
// the server may send at any time. They are checked like any other message.
Result<BackendMessage> receive_reply(Session& session) {
  for (;;) {
    auto message = session.receive();
    // A receive failure goes back to the caller untouched, and the caller decides what happens to
    // the session.
    if (!message) return message;
    const std::string_view body = message.value().body;
    switch (message.value().type) {
      case 'N':
        // A notice that doesn't decode counts as a protocol fault, even though its content is
        // dropped.
        if (auto notice = decode_notice_response(body); !notice) {
          return protocol_fault(session, notice.error());
        }
        continue;
      case 'A':
        // The notification is only checked, not kept.
        if (auto err = decode_notification_response(body)) return protocol_fault(session, *err);
        continue;
      case 'S': {
        auto status = decode_parameter_status(body);
        if (!status) return protocol_fault(session, status.error());
        session.parameters[status.value().first] = status.value().second;
        continue;
      }
      default:
        // Everything else, including ErrorResponse and ReadyForQuery, is handed to the caller.
        return message;
    }
  }
}

}  // namespace

Result<std::vector<FieldDescription>> describe_statement(Session& session, std::string_view sql) {
  // A closed session fails at once, before anything is sent.
  if (session.state() == SessionState::closed) return conn_closed();
  std::string request;
  encode_parse(request, "", sql);
  encode_describe_statement(request, "");
  encode_sync(request);
  // The session stays busy until ReadyForQuery sets it idle again.
  session.set_state(SessionState::busy);
  if (auto err = session.send(request)) return *err;

  // ParseComplete, ParameterDescription, RowDescription or NoData, ReadyForQuery; a server
  // error skips what is left up to ReadyForQuery.
  enum class Next { parse_complete, parameters, columns, ready };
  // next holds the step the protocol allows now; a message out of that order closes the session.
  Next next = Next::parse_complete;
  // Records whether ParseComplete came, so a later server error can be marked as coming after the
  // parse.
  bool parsed = false;
  std::vector<FieldDescription> fields;
  // The first non-fatal server error; reading goes on to ReadyForQuery so the session stays
  // usable.
  MaybeError failure;
  // Closes the session; a server error that came first stays the statement's failure.
  auto broken = [&](Error error) {
    session.abandon();
    // For example, when a server error is followed by a broken receive, the caller sees the server
    // error, not the receive error.
    return failure ? *failure : error;
  };
  for (;;) {
    auto message = receive_reply(session);
    if (!message) return broken(message.error());
    const char type = message.value().type;
    const std::string_view body = message.value().body;
    switch (type) {
      case '1':
        if (next != Next::parse_complete) return broken(unexpected_message(type));
        if (auto err = decode_empty(type, body)) return broken(*err);
        parsed = true;
        next = Next::parameters;
        break;
      case 't': {
        if (next != Next::parameters) return broken(unexpected_message(type));
        // The parameter description is only checked that it decodes; it is not kept.
        auto count = decode_parameter_description(body);
        if (!count) return broken(count.error());
        next = Next::columns;
        break;
      }
      case 'T': {
        if (next != Next::columns) return broken(unexpected_message(type));
        auto described = decode_row_description(body);
        if (!described) return broken(described.error());
        fields = std::move(described.value());
        next = Next::ready;
        break;
      }
      // NoData is a statement without a result, so fields stays empty.
      case 'n':
        if (next != Next::columns) return broken(unexpected_message(type));
        if (auto err = decode_empty(type, body)) return broken(*err);
        next = Next::ready;
        break;
      case 'E': {
        auto decoded = decode_error_response(body);
        if (!decoded) return broken(decoded.error());
        Error error = server_error(decoded.value());
        if (parsed) error = error.wrapped("prepare failed after ParseComplete: ");
        // The server closes the connection after a FATAL error: don't wait for it.
        if (is_fatal(decoded.value())) return broken(error);
        // Only the first server error is kept; a later one is dropped.
        if (!failure) failure = std::move(error);
        // After an error the server skips ahead, so only ReadyForQuery is accepted next.
        next = Next::ready;
        break;
      }
      case 'Z': {
        if (next != Next::ready) return broken(unexpected_message(type));
        if (auto status = decode_ready_for_query(body); !status) {
          return broken(status.error());
        }
        session.set_state(SessionState::idle);
        // The failure is reported only after ReadyForQuery, with the session idle again.
        if (failure) return *failure;
        return fields;
      }
      default:
        return broken(unexpected_message(type));
    }
  }
}

// Both references are kept, so the session and the fields must outlive the reader.
ResultReader::ResultReader(Session& session, const std::vector<FieldDescription>& fields)
    : session_(session), fields_(fields) {}

// The first failure wins; later calls are ignored.
void ResultReader::fail(Error error) {
  if (!error_) error_ = std::move(error);
}

bool ResultReader::protocol_fault(Error error) {
  fail(pg::protocol_fault(session_, std::move(error)));
  phase_ = Phase::done;
  return false;
}

MaybeError ResultReader::start(const std::vector<std::string>& params) {
  MaybeError err;
  if (session_.state() == SessionState::closed) {
    err = conn_closed();
  } else {
    std::vector<std::int16_t> formats;
    formats.reserve(fields_.size());
    // Each column is asked for in the format result_format gives for its type OID, in column
    // order.
    for (const FieldDescription& field : fields_) formats.push_back(result_format(field.type_oid));
    std::string request;
    encode_bind(request, "", "", params, formats);
    encode_execute(request, "");
    encode_sync(request);
    session_.set_state(SessionState::busy);
    err = session_.send(request);
  }
  // A closed session or a failed send ends the reader, so next_row returns false at once with this
  // error.
  if (err) {
    fail(*err);
    phase_ = Phase::done;
  }
  return err;
}

bool ResultReader::next_row() {
  // Cleared first, so row() is empty after next_row returns false.
  row_.clear();
  while (phase_ != Phase::done) {
    auto message = receive_reply(session_);
    if (!message) {
      fail(message.error());
      phase_ = Phase::done;
      break;
    }
    const char type = message.value().type;
    const std::string_view body = message.value().body;
    switch (type) {
      case '2':
        // BindComplete must come before any row.
        if (phase_ != Phase::binding) return protocol_fault(unexpected_message(type));
        if (auto err = decode_empty(type, body)) return protocol_fault(*err);
        phase_ = Phase::rows;
        break;
      case 'D': {
        if (phase_ != Phase::rows) return protocol_fault(unexpected_message(type));
        // Rows that are only dropped are checked all the same: a broken one means a broken
        // stream.
        auto values = decode_data_row(body);
        if (!values) return protocol_fault(values.error());
        // For example, three described fields and a row of two values fail with "received a row of
        // 2 columns for a result of 3".
        if (values.value().size() != fields_.size()) {
          return protocol_fault(Error{"received a row of " +
                                          std::to_string(values.value().size()) +
                                          " columns for a result of " +
                                          std::to_string(fields_.size()),
                                      {}});
        }
        // While discarding, a checked row is dropped and the loop reads on.
        if (discarding_) break;
        row_ = std::move(values.value());
        return true;
      }
      case 'C':
        if (phase_ != Phase::rows) return protocol_fault(unexpected_message(type));
        if (auto tag = decode_command_complete(body); !tag) {
          return protocol_fault(tag.error());
        }
        phase_ = Phase::completed;
        break;
      case 'I':  // an empty statement
        if (phase_ != Phase::rows) return protocol_fault(unexpected_message(type));
        if (auto err = decode_empty(type, body)) return protocol_fault(*err);
        phase_ = Phase::completed;
        break;
      case 'E': {
        auto decoded = decode_error_response(body);
        if (!decoded) return protocol_fault(decoded.error());
        fail(server_error(decoded.value()));
        if (is_fatal(decoded.value())) {
          // The server is closing the connection: nothing more will come.
          session_.abandon();
          phase_ = Phase::done;
        } else {
          // After a non-fatal error the reader still waits for ReadyForQuery, so the session can
          // return to idle.
          phase_ = Phase::failed;
        }
        break;
      }
      case 'Z':
        // ReadyForQuery is accepted only after CommandComplete, EmptyQueryResponse or an error.
        if (phase_ != Phase::completed && phase_ != Phase::failed) {
          return protocol_fault(unexpected_message(type));
        }
        if (auto status = decode_ready_for_query(body); !status) {
          return protocol_fault(status.error());
        }
        session_.set_state(SessionState::idle);
        phase_ = Phase::done;
        break;
      default:
        return protocol_fault(unexpected_message(type));
    }
  }
  // Returns false both at the normal end and after a failure; error() tells the two apart.
  return false;
}

void ResultReader::finish() {
  // With discarding set, next_row returns true for no row, so this loop runs until the reader is
  // done.
  discarding_ = true;
  while (next_row()) {
  }
}

MaybeError read_first_row(Session& session, std::string_view sql,
                          const std::vector<std::string>& params,
                          std::initializer_list<ScanTarget> destinations) {
  auto fields = describe_statement(session, sql);
  if (!fields) return fields.error();

  ResultReader reader(session, fields.value());
  if (auto err = reader.start(params)) return err;
  // Without a row, the statement's error is returned if there was one; otherwise the error is
  // no_rows.
  if (!reader.next_row()) return reader.error() ? reader.error() : no_rows();
  // The destinations are written now, before the rest arrives: a failure while it is dropped
  // is still reported, but what was read stays.
  MaybeError read_failure = scan_row(fields.value(), reader.row(), destinations);
  // The rest of the answer is read so the session reaches idle before this returns.
  reader.finish();
  if (read_failure) return read_failure;
  return reader.error();
}

}  // namespace pg
