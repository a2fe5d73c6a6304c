// The frontend/backend protocol's messages as bytes, no sockets: encoders append what the
// client sends, decoders check and split what the server sends (PostgreSQL docs, "Message
// Formats").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace pg {

constexpr std::int32_t protocol_version_3_0 = 196608;
constexpr std::int32_t protocol_version_3_2 = 196610;

// ---- Frontend ----

void encode_startup(std::string& out, std::int32_t protocol,
                    const std::vector<std::pair<std::string, std::string>>& params);
// Asks the server to switch to TLS; it answers with one byte, 'S' or 'N'.
void encode_ssl_request(std::string& out);
void encode_password(std::string& out, std::string_view password);
void encode_sasl_initial_response(std::string& out, std::string_view mechanism,
                                  std::string_view data);
void encode_sasl_response(std::string& out, std::string_view data);
// Parameters are left untyped (OID 0) so the server infers each from its use.
void encode_parse(std::string& out, std::string_view statement, std::string_view sql);
void encode_describe_statement(std::string& out, std::string_view statement);
// Every parameter goes as text; one result format code per column.
void encode_bind(std::string& out, std::string_view portal, std::string_view statement,
                 const std::vector<std::string>& params,
                 const std::vector<std::int16_t>& result_formats);
void encode_execute(std::string& out, std::string_view portal);
void encode_sync(std::string& out);
void encode_terminate(std::string& out);

// ---- Backend ----

// The largest message we accept; anything bigger is a broken or hostile server.
constexpr std::size_t max_message_size = std::size_t{1} << 30;

struct BackendMessage {
  char type = 0;
  std::string_view body;  // without the type byte and the length
};

// Size in bytes of the message at the front of `buffer`, header included, or 0 when the
// 5-byte header has not all arrived yet. A length the protocol can't have is an error.
platform::Result<std::size_t> decode_message_size(std::string_view buffer);

// A message type as error texts show it: 'D' when printable, else its code such as 0x01, so a
// hostile byte never lands raw in a report line.
std::string message_type_text(char type);

struct Authentication {
  std::int32_t code = 0;
  std::string salt;                     // MD5: 4 bytes
  std::vector<std::string> mechanisms;  // SASL
  std::string data;                     // SASLContinue, SASLFinal
};
platform::Result<Authentication> decode_authentication(std::string_view body);

platform::Result<std::pair<std::string, std::string>> decode_parameter_status(
    std::string_view body);

struct BackendKeyData {
  std::int32_t process_id = 0;
  std::string secret_key;
};
platform::Result<BackendKeyData> decode_backend_key_data(std::string_view body);

// The transaction status: 'I', 'T' or 'E'.
platform::Result<char> decode_ready_for_query(std::string_view body);

// CommandComplete: the command tag, such as "SELECT 1".
platform::Result<std::string_view> decode_command_complete(std::string_view body);

// NotificationResponse: checked only, as nothing here listens for notifications.
platform::MaybeError decode_notification_response(std::string_view body);

// ErrorResponse and NoticeResponse.
struct ServerError {
  std::string severity;  // as sent, possibly translated
  std::string code;      // SQLSTATE
  std::string message;
};
platform::Result<ServerError> decode_error_response(std::string_view body);
platform::Result<ServerError> decode_notice_response(std::string_view body);

struct FieldDescription {
  std::string name;
  std::uint32_t type_oid = 0;
};
platform::Result<std::vector<FieldDescription>> decode_row_description(std::string_view body);

platform::Result<std::int16_t> decode_parameter_description(std::string_view body);

// A row's values; absent for NULL. The views point into `body`.
platform::Result<std::vector<std::optional<std::string_view>>> decode_data_row(
    std::string_view body);

struct NegotiateProtocolVersion {
  std::int32_t newest_version = 0;
  std::vector<std::string> unrecognized_options;
};
platform::Result<NegotiateProtocolVersion> decode_negotiate_protocol_version(
    std::string_view body);

// ParseComplete, BindComplete, NoData, EmptyQueryResponse and the like carry nothing.
platform::MaybeError decode_empty(char type, std::string_view body);

}  // namespace pg
