// The extended query flow over a Session: describe, bind, execute, rows.
#include "pg/statement.hpp"

#include "pg/errors.hpp"

namespace pg {
namespace {

using platform::Error;
using platform::MaybeError;
using platform::Result;

// The next reply to our request, past notices, notifications and parameter reports, which
// the server may send at any time.
Result<BackendMessage> receive_reply(Session& session) {
  for (;;) {
    auto message = session.receive();
    if (!message) return message;
    switch (message.value().type) {
      case 'N':
      case 'A':
        continue;
      case 'S': {
        auto status = decode_parameter_status(message.value().body);
        if (!status) {
          session.abandon();
          return status.error();
        }
        session.parameters[status.value().first] = status.value().second;
        continue;
      }
      default:
        return message;
    }
  }
}

// A broken or unexpected message leaves the stream out of step: the session can't go on.
Error protocol_fault(Session& session, Error error) {
  session.abandon();
  return error;
}

Error unexpected(Session& session, char type) {
  return protocol_fault(session,
                        Error{std::string("received unexpected message '") + type + "'", {}});
}

// The server's error; a FATAL one ends the session at once, as the server is closing it. A
// malformed one is a protocol fault, which ends it too.
Error decode_server_error(Session& session, std::string_view body) {
  auto decoded = decode_error_response(body);
  if (!decoded) return protocol_fault(session, decoded.error());
  if (is_fatal(decoded.value())) session.abandon();
  return server_error(decoded.value());
}

}  // namespace

Result<std::vector<FieldDescription>> describe_statement(Session& session, std::string_view sql) {
  std::string request;
  encode_parse(request, "", sql);
  encode_describe_statement(request, "");
  encode_sync(request);
  session.set_state(SessionState::busy);
  if (auto err = session.send(request)) return *err;

  bool parsed = false;
  std::vector<FieldDescription> fields;
  MaybeError failure;
  for (;;) {
    auto message = receive_reply(session);
    if (!message) return message.error();
    const std::string_view body = message.value().body;
    switch (message.value().type) {
      case '1':
        if (auto err = decode_empty('1', body)) return protocol_fault(session, *err);
        parsed = true;
        break;
      case 't': {
        auto count = decode_parameter_description(body);
        if (!count) return protocol_fault(session, count.error());
        break;
      }
      case 'T': {
        auto described = decode_row_description(body);
        if (!described) return protocol_fault(session, described.error());
        fields = std::move(described.value());
        break;
      }
      case 'n':
        if (auto err = decode_empty('n', body)) return protocol_fault(session, *err);
        fields.clear();
        break;
      case 'E': {
        Error error = decode_server_error(session, body);
        Error shown = parsed ? error.wrapped("prepare failed after ParseComplete: ") : error;
        if (session.state() == SessionState::closed) return shown;
        if (!failure) failure = std::move(shown);
        break;
      }
      case 'Z': {
        if (auto status = decode_ready_for_query(body); !status) {
          return protocol_fault(session, status.error());
        }
        session.set_state(SessionState::idle);
        if (failure) return *failure;
        return fields;
      }
      default:
        return unexpected(session, message.value().type);
    }
  }
}

ResultReader::ResultReader(Session& session, const std::vector<FieldDescription>& fields)
    : session_(session), fields_(fields) {}

MaybeError ResultReader::start(const std::vector<std::string>& params) {
  std::vector<std::int16_t> formats;
  formats.reserve(fields_.size());
  for (const FieldDescription& field : fields_) formats.push_back(result_format(field.type_oid));
  std::string request;
  encode_bind(request, "", "", params, formats);
  encode_execute(request, "");
  encode_sync(request);
  session_.set_state(SessionState::busy);
  if (auto err = session_.send(request)) {
    error_ = err;
    done_ = true;
    return err;
  }
  return std::nullopt;
}

bool ResultReader::next_row() {
  while (!done_) {
    auto message = receive_reply(session_);
    if (!message) {
      if (!error_) error_ = message.error();
      done_ = true;
      break;
    }
    const std::string_view body = message.value().body;
    switch (message.value().type) {
      case 'D': {
        if (discarding_) break;
        auto values = decode_data_row(body);
        if (!values) {
          error_ = protocol_fault(session_, values.error());
          done_ = true;
          break;
        }
        if (values.value().size() != fields_.size()) {
          error_ = protocol_fault(
              session_, Error{"received a row of " + std::to_string(values.value().size()) +
                                  " columns for a result of " + std::to_string(fields_.size()),
                              {}});
          done_ = true;
          break;
        }
        row_ = std::move(values.value());
        return true;
      }
      case '2':
      case 'C':
      case 'I':
      case 's':
        break;
      case 'E': {
        Error error = decode_server_error(session_, body);
        if (!error_) error_ = std::move(error);
        if (session_.state() == SessionState::closed) done_ = true;
        break;
      }
      case 'Z':
        if (auto status = decode_ready_for_query(body); !status) {
          if (!error_) error_ = protocol_fault(session_, status.error());
        } else {
          session_.set_state(SessionState::idle);
        }
        done_ = true;
        break;
      default:
        if (!error_) error_ = unexpected(session_, message.value().type);
        done_ = true;
        break;
    }
  }
  row_.clear();
  return false;
}

void ResultReader::finish() {
  discarding_ = true;
  while (next_row()) {
  }
}

}  // namespace pg
