// Start-up and authentication (PostgreSQL docs, "Start-up" and "SASL Authentication"):
// clear-text password, MD5 and SCRAM-SHA-256 without channel binding; TLS on request, the
// per-attempt time-out, and the check of the server's kind.
#include "pg/startup.hpp"

#include <algorithm>

#include "pg/errors.hpp"
#include "pg/messages.hpp"
#include "pg/scram.hpp"
#include "pg/statement.hpp"
#include "platform/crypto.hpp"
#include "platform/tls.hpp"

namespace pg {
namespace {

using platform::Error;
using platform::MaybeError;
using platform::Result;

namespace auth {
// Request codes carried in the first field of an Authentication ('R') message; authenticate
// dispatches on them, and receive_sasl compares each SASL step against sasl_continue or
// sasl_final.
constexpr std::int32_t ok = 0;
constexpr std::int32_t cleartext_password = 3;
constexpr std::int32_t md5_password = 5;
constexpr std::int32_t scm_credentials = 6;
constexpr std::int32_t gss = 7;
constexpr std::int32_t gss_continue = 8;
constexpr std::int32_t sspi = 9;
constexpr std::int32_t sasl = 10;
constexpr std::int32_t sasl_continue = 11;
constexpr std::int32_t sasl_final = 12;
}  // namespace auth

// Lowercase hex with two characters per byte, high nibble first; for example, the byte 0x3c
// becomes "3c", so a 16-byte MD5 digest gives 32 characters.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xf];
  }
  return text;
}

// Turns the digest from platform::md5 into lowercase hex text; a failing hash hands its error back
// unchanged.
Result<std::string> md5_hex(std::string_view data) {
  auto digest = platform::md5(data);
  if (!digest) return digest.error();
  return hex(digest.value().data(), digest.value().size());
}

// "md5" + md5(md5(password + user) + salt), as the server computes it.
Result<std::string> md5_answer(const Config& config, std::string_view salt) {
  // The inner hash covers the password followed by the user name, in that order; for example,
  // password "pw" and user "bob" hash the text "pwbob".
  auto inner = md5_hex(config.password + config.user);
  if (!inner) return inner.error();
  // The outer hash covers the 32 hex characters of the inner digest followed by the salt from the
  // request, so the answer is "md5" plus 32 hex characters, 35 in all.
  auto outer = md5_hex(inner.value() + std::string(salt));
  if (!outer) return outer.error();
  return "md5" + outer.value();
}

// Drives one start-up exchange over a Session that is already open. It sends the start-up message,
// answers authentication requests, and records the server's reports until ReadyForQuery. It holds
// references only, so the config and the session must outlive run().
class Startup {
 public:
  Startup(const Config& config, Session& session) : config_(config), session_(session) {}

  // Returns nullopt only once ReadyForQuery arrives; every other way out is an error, and log_in
  // then abandons the session.
  MaybeError run() {
    // user and database come first; the configured runtime parameters follow in their own order.
    std::vector<std::pair<std::string, std::string>> params = {{"user", config_.user},
                                                               {"database", config_.database}};
    params.insert(params.end(), config_.runtime_params.begin(), config_.runtime_params.end());
    std::string startup;
    encode_startup(startup, config_.max_protocol_version, params);
    if (auto err = session_.send(startup)) return err->wrapped("failed to write startup message: ");

    // Several Authentication messages may arrive in turn (a request, then AuthenticationOk), so
    // each 'R' goes through authenticate and the loop carries on to the next message.
    for (;;) {
      auto message = session_.receive();
      if (!message) return message.error().wrapped("failed to receive message: ");
      const std::string_view body = message.value().body;
      switch (message.value().type) {
        case 'R':
          if (auto err = authenticate(body)) return err;
          break;
        case 'S': {
          auto status = decode_parameter_status(body);
          if (!status) return status.error().wrapped("failed to receive message: ");
          // A later report of the same parameter overwrites the earlier value.
          session_.parameters[status.value().first] = status.value().second;
          break;
        }
        case 'K': {
          auto key = decode_backend_key_data(body);
          if (!key) return key.error().wrapped("failed to receive message: ");
          // The backend key data is stored on the session; a second BackendKeyData would replace
          // the first.
          session_.key = key.value();
          break;
        }
        // Notices during start-up are skipped without being decoded.
        case 'N':
          break;
        case 'E': {
          auto error = decode_error_response(body);
          if (!error) return error.error().wrapped("failed to receive message: ");
          // An ErrorResponse during start-up, such as a rejected password, ends the attempt with
          // the server's error behind "server error: ".
          return server_error(error.value()).wrapped("server error: ");
        }
        case 'v': {
          auto negotiation = decode_negotiate_protocol_version(body);
          if (!negotiation) return negotiation.error().wrapped("failed to receive message: ");
          // The server offers an older version than we asked for; go on when we accept it.
          if (negotiation.value().newest_version < config_.min_protocol_version) {
            // Only the lower bound is checked here; any offered version at or above
            // min_protocol_version lets the start-up continue.
            return Error{"server protocol version too low", {}};
          }
          break;
        }
        case 'Z': {
          auto status = decode_ready_for_query(body);
          if (!status) return status.error().wrapped("failed to receive message: ");
          // The server is ready; log_in marks the session idle only after this return.
          return std::nullopt;
        }
        default:
          // Any other message type, such as a data row, fails the start-up.
          return Error{"received unexpected message", {}};
      }
    }
  }

 private:
  // Decodes one Authentication message and answers it. nullopt means either AuthenticationOk or an
  // answer that was sent; the server's next message is read by run().
  MaybeError authenticate(std::string_view body) {
    auto request = decode_authentication(body);
    if (!request) return request.error().wrapped("failed to receive message: ");
    switch (request.value().code) {
      case auth::ok:
        return std::nullopt;
      case auth::cleartext_password:
        // The configured password is sent as it is, with no hashing.
        return send_password(config_.password);
      case auth::md5_password: {
        // The salt taken from this request is mixed into the answer, so the same password gives a
        // different answer for each salt.
        auto answer = md5_answer(config_, request.value().salt);
        if (!answer) return answer.error().wrapped("failed to write password message: ");
        return send_password(answer.value());
      }
      case auth::sasl:
        // The whole SCRAM exchange, through AuthenticationSASLFinal, happens inside scram; the
        // AuthenticationOk that follows is read by the loop in run.
        if (auto err = scram(request.value().mechanisms)) return err->wrapped("failed SASL auth: ");
        return std::nullopt;
      case auth::gss:
        return Error{"failed GSS auth: no GSSAPI provider is available", {}};
      case auth::sspi:
        return Error{"failed to receive message: AuthTypeSSPI is unimplemented", {}};
      case auth::scm_credentials:
        return Error{"failed to receive message: AuthTypeSCMCreds is unimplemented", {}};
      case auth::gss_continue:
      case auth::sasl_continue:
      case auth::sasl_final:
        return Error{"received unexpected message", {}};  // a step of an exchange never begun
      default:
        // The unknown code is put in the text; for example, a code of 13 reads "unknown
        // authentication type: 13".
        return Error{"failed to receive message: unknown authentication type: " +
                         std::to_string(request.value().code),
                     {}};
    }
  }

  // Encodes a PasswordMessage that carries either the clear text or the MD5 answer, and sends it.
  MaybeError send_password(std::string_view password) {
    std::string message;
    encode_password(message, password);
    if (auto err = session_.send(message)) return err->wrapped("failed to write password message: ");
    return std::nullopt;
  }

  // Mechanism names are compared exactly, so a list that offers only "SCRAM-SHA-256-PLUS" is
  // refused before anything is sent.
  MaybeError scram(const std::vector<std::string>& mechanisms) {
    if (std::find(mechanisms.begin(), mechanisms.end(), "SCRAM-SHA-256") == mechanisms.end()) {
      return Error{"server does not support SCRAM-SHA-256", {}};
    }
    // The same client object carries its nonce through all three steps below, so it must not be
    // recreated between them.
    auto client = ScramClient::with_random_nonce(config_.password);
    if (!client) return client.error();

    std::string message;
    encode_sasl_initial_response(message, "SCRAM-SHA-256", client.value().client_first_message());
    if (auto err = session_.send(message)) return err;

    // The step must be AuthenticationSASLContinue; its data is handed to client_final_message.
    auto server_first = receive_sasl(auth::sasl_continue);
    if (!server_first) return server_first.error();
    auto client_final = client.value().client_final_message(server_first.value());
    if (!client_final) return client_final.error();

    // The buffer is reused for the next message; without clearing it, the second message would be
    // appended after the first one already sent.
    message.clear();
    encode_sasl_response(message, client_final.value());
    if (auto err = session_.send(message)) return err;

    auto server_final = receive_sasl(auth::sasl_final);
    if (!server_final) return server_final.error();
    // The exchange succeeds only if the server's final message verifies; that verdict is the
    // method's result.
    return client.value().verify_server_final(server_final.value());
  }

  // The next SASL step's data; the server's error (a wrong password) fails the exchange.
  Result<std::string> receive_sasl(std::int32_t expected_code) {
    // Notices are skipped. An error or any message other than an Authentication message with the
    // expected code fails the exchange.
    for (;;) {
      auto message = session_.receive();
      if (!message) return message.error();
      const std::string_view body = message.value().body;
      switch (message.value().type) {
        case 'N':
          continue;
        case 'E': {
          auto error = decode_error_response(body);
          if (!error) return error.error();
          return server_error(error.value());
        }
        case 'R': {
          auto request = decode_authentication(body);
          if (!request) return request.error();
          // For example, a second SASLContinue (code 11) where SASLFinal (code 12) is expected
          // fails with "unexpected authentication request 11 during SCRAM exchange".
          if (request.value().code != expected_code) {
            return Error{"unexpected authentication request " +
                             std::to_string(request.value().code) + " during SCRAM exchange",
                         {}};
          }
          // Only the SASL data is returned, because the code has already been checked.
          return request.value().data;
        }
        default:
          return Error{"unexpected message " + message_type_text(message.value().type) +
                           " during SCRAM exchange",
                       {}};
      }
    }
  }

  const Config& config_;
  Session& session_;
};

// Asks for TLS on the fresh connection and, when the server agrees, continues over TLS. Only
// one byte is read, so nothing the server sends before the handshake is taken as protected.
Result<std::unique_ptr<platform::Stream>> start_tls(std::unique_ptr<platform::Stream> stream,
                                                    const Config& config,
                                                    platform::Deadline deadline) {
  // The SSLRequest is written on the plain stream before any start-up message.
  std::string request;
  encode_ssl_request(request);
  if (auto err = stream->write_all(request, deadline)) return err->wrapped("tls error: ");
  char answer = 0;
  auto got = stream->read_some(std::span<char>(&answer, 1), deadline);
  if (!got) return got.error().wrapped("tls error: ");
  // Reading zero bytes means the server closed the connection before answering.
  if (got.value() == 0) return Error{"tls error: unexpected EOF", {}};
  // Any byte other than 'S' fails the attempt rather than going on in clear text.
  if (answer != 'S') return Error{"tls error: server refused TLS connection", {}};
  // The TLS client takes over the same stream and is given config.host.
  return platform::tls_client(std::move(stream), config.host);
}

// Whether the server is of the kind asked for; the error is the check's cause.
MaybeError check_target_session(Session& session, TargetSessionAttrs wanted) {
  // Each kind of server maps to one query, the single text value that refuses the server, and the
  // error text for that refusal.
  struct Check {
    const char* sql;
    const char* refused_value;
    const char* refusal;
  };
  Check check{};
  switch (wanted) {
    case TargetSessionAttrs::any:
    case TargetSessionAttrs::prefer_standby:  // settled by the caller's two rounds
      return std::nullopt;
    case TargetSessionAttrs::read_write:
      // For example, read_write runs SHOW transaction_read_only; the answer "on" fails the check
      // with "read only connection".
      check = {"SHOW transaction_read_only", "on", "read only connection"};
      break;
    case TargetSessionAttrs::read_only:
      check = {"SHOW transaction_read_only", "off", "connection is not read only"};
      break;
    case TargetSessionAttrs::primary:
      // The boolean comes back as text, so the values compared are "t" and "f".
      check = {"SELECT pg_is_in_recovery()", "t", "server is in standby mode"};
      break;
    case TargetSessionAttrs::standby:
      check = {"SELECT pg_is_in_recovery()", "f", "server is not in standby mode"};
      break;
  }
  std::string value;
  // The query runs on the session that has just logged in; a failure of the query itself is
  // returned as it is.
  if (auto err = read_first_row(session, check.sql, {}, {&value})) return err;
  // Any value other than refused_value passes the check.
  if (value == check.refused_value) return Error{check.refusal, {}};
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<Session>> start_session(const Config& config,
                                               const platform::Address& address,
                                               TargetSessionAttrs wanted) {
  platform::Deadline deadline;
  // The deadline is computed once here and covers the dial, TLS, start-up and target check alike;
  // without connect_timeout it stays unset.
  if (config.connect_timeout) deadline = std::chrono::steady_clock::now() + *config.connect_timeout;

  auto stream = platform::dial_tcp(address, deadline);
  if (!stream) return stream.error().wrapped("dial error: ");
  if (config.tls) {
    // On success, the plain stream is replaced by the TLS stream that wraps it.
    stream = start_tls(std::move(stream.value()), config, deadline);
    if (!stream) return stream.error();
  }
  auto session = log_in(std::move(stream.value()), config, deadline);
  // log_in has already abandoned the session when it fails.
  if (!session) return session;
  if (auto err = check_target_session(*session.value(), wanted)) {
    // The server is not of the wanted kind, so the logged-in session is abandoned before the error
    // is returned.
    session.value()->abandon();
    // For example, wanting primary on a standby gives "ValidateConnect failed: server is in
    // standby mode".
    return err->wrapped("ValidateConnect failed: ");
  }
  // Clearing the deadline keeps later statements on this session from being bound by the connect
  // time-out.
  session.value()->deadline.reset();
  return session;
}

Result<std::unique_ptr<Session>> log_in(std::unique_ptr<platform::Stream> stream,
                                        const Config& config, platform::Deadline deadline) {
  auto session = std::make_unique<Session>(std::move(stream));
  // The deadline is set before run, so every send and receive during start-up shares it.
  session->deadline = deadline;
  if (auto err = Startup(config, *session).run()) {
    // Any start-up failure abandons the session before its error is returned.
    session->abandon();
    return *err;
  }
  // Only a completed start-up marks the session idle.
  session->set_state(SessionState::idle);
  return session;
}

}  // namespace pg
