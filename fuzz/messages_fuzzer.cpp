// Fuzz target: every backend message decoder, and the column value decoders, on one body of
// arbitrary bytes. A decoder must reject what it can't read, never read past the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pg/decoding.hpp"
#include "pg/messages.hpp"

namespace {

// Reads every byte a view points at, so that a view past the body trips AddressSanitizer;
// the volatile sink keeps the compiler from dropping the reads.
volatile unsigned char sink;
void touch(std::string_view view) {
  for (const char c : view) sink = static_cast<unsigned char>(sink ^ static_cast<unsigned char>(c));
}

// The column types check_db reads, each into the destinations it might meet.
void scan_values(std::string_view body) {
  static constexpr std::uint32_t types[] = {20, 21, 23, 25, 1114, 1184, 2950, 0};
  for (const std::uint32_t type : types) {
    pg::Uuid uuid;
    std::string text;
    std::int64_t number = 0;
    pg::PointInTime point;
    (void)pg::scan_value(type, body, pg::ScanTarget(&uuid));
    (void)pg::scan_value(type, body, pg::ScanTarget(&text));
    (void)pg::scan_value(type, body, pg::ScanTarget(&number));
    (void)pg::scan_value(type, body, pg::ScanTarget(&point));
    (void)pg::scan_value(type, std::nullopt, pg::ScanTarget(&text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Framing: the input as the read buffer; a whole first message also goes through the
  // decoders as it would in the session.
  if (auto whole = pg::decode_message_size(input); whole && whole.value() != 0 &&
                                                   whole.value() <= input.size()) {
    (void)pg::message_type_text(input[0]);
    (void)pg::decode_empty(input[0], input.substr(5, whole.value() - 5));
  }

  const std::string_view body = input;
  (void)pg::decode_authentication(body);
  (void)pg::decode_parameter_status(body);
  (void)pg::decode_backend_key_data(body);
  (void)pg::decode_ready_for_query(body);
  if (auto tag = pg::decode_command_complete(body)) touch(tag.value());
  (void)pg::decode_notification_response(body);
  (void)pg::decode_error_response(body);
  (void)pg::decode_notice_response(body);
  (void)pg::decode_row_description(body);
  (void)pg::decode_parameter_description(body);
  (void)pg::decode_negotiate_protocol_version(body);
  for (const char type : {'1', '2', '3', 'n', 'I', 's', 'c'}) (void)pg::decode_empty(type, body);
  if (auto row = pg::decode_data_row(body)) {
    for (const auto& value : row.value()) {
      if (value) touch(*value);
    }
  }
  scan_values(body);
  return 0;
}
