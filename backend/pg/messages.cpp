// Encoding and decoding of protocol 3 messages (PostgreSQL docs, "Message Formats"). Every
// decoder rejects a truncated body and trailing bytes.
#include "pg/messages.hpp"

#include <algorithm>
#include <cstring>

namespace pg {
namespace {

using platform::Error;
using platform::MaybeError;
using platform::Result;

// Big-endian, as every integer on the wire: 1 goes out as 00 00 00 01, and -1 as ff ff ff ff
// through the unsigned cast.
void put_int32(std::string& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  out.push_back(static_cast<char>(bits >> 24));
  out.push_back(static_cast<char>(bits >> 16));
  out.push_back(static_cast<char>(bits >> 8));
  out.push_back(static_cast<char>(bits));
}

void put_int16(std::string& out, std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  out.push_back(static_cast<char>(bits >> 8));
  out.push_back(static_cast<char>(bits));
}

// The text must hold no NUL of its own, or the receiver would see the string end early.
void put_cstring(std::string& out, std::string_view text) {
  out.append(text);
  out.push_back('\0');
}

// Writes the type byte and a length placeholder; end_message fills the length in.
std::size_t begin_message(std::string& out, char type) {
  out.push_back(type);
  // This is the offset of the length field, not of the type byte, so the length end_message writes
  // covers itself and the body but never the type.
  const std::size_t length_at = out.size();
  put_int32(out, 0);
  return length_at;
}

void end_message(std::string& out, std::size_t length_at) {
  // Counts from the length field to the current end of out, so end_message must run before the
  // next message starts. Sync, for example, comes out as 'S' then 00 00 00 04.
  const auto length = static_cast<std::uint32_t>(out.size() - length_at);
  for (int i = 0; i < 4; ++i) {
    out[length_at + static_cast<std::size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
  }
}

// Precondition: bytes holds at least 4 bytes. Only the first 4 are read, most significant first.
std::int32_t get_int32(std::string_view bytes) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = (bits << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(bits);
}

// The type is named through message_type_text, so a non-printable byte shows as hex in the text.
Error malformed(char type, std::string_view what) {
  std::string text = "malformed message " + message_type_text(type) + " from the server: ";
  text += what;
  return Error{std::move(text), {}};
}

// Walks a message body; the first failed read sticks, so decoders check once at the end.
class BodyReader {
 public:
  // The reader keeps only views, so body must outlive the reader and every view it returned.
  BodyReader(char type, std::string_view body) : type_(type), rest_(body) {}

  std::int32_t int32() {
    // After any failed read, int32, int16 and bytes yield 0 or an empty view and consume nothing.
    if (!take(4)) return 0;
    return get_int32(last_);
  }
  std::int16_t int16() {
    if (!take(2)) return 0;
    return static_cast<std::int16_t>((static_cast<unsigned char>(last_[0]) << 8) |
                                     static_cast<unsigned char>(last_[1]));
  }
  // A zero count also returns an empty view, so callers tell failure apart through ok() or
  // finish(), not by emptiness.
  std::string_view bytes(std::size_t count) { return take(count) ? last_ : std::string_view{}; }
  std::string_view cstring() {
    if (failed_) return {};
    const std::size_t end = rest_.find('\0');
    // A missing terminator fails and leaves rest_ as it was. On success the NUL is consumed but
    // left out of the returned text.
    if (end == std::string_view::npos) return fail("string not terminated"), std::string_view{};
    std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return text;
  }
  // Hands over every unread byte, so finish then finds nothing left over. An empty rest gives an
  // empty view, not a failure.
  std::string_view remaining() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }
  bool at_end() const { return rest_.empty(); }
  bool ok() const { return !failed_; }
  void fail(std::string_view what) {
    // Only the first problem is kept, so the error names the read that went wrong first rather
    // than the ones that followed from it.
    if (!failed_) problem_ = what;
    failed_ = true;
  }
  // The error for a failed read, or for bytes left over.
  MaybeError finish() {
    if (!failed_ && !rest_.empty()) fail("unexpected bytes at the end");
    if (failed_) return malformed(type_, problem_);
    return std::nullopt;
  }

 private:
  bool take(std::size_t count) {
    if (failed_) return false;
    // Checked before consuming anything, so a short body is left untouched and every later read
    // stops at once.
    if (rest_.size() < count) {
      fail("message truncated");
      return false;
    }
    last_ = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return true;
  }

  char type_;
  std::string_view rest_;
  std::string_view last_;
  bool failed_ = false;
  std::string problem_;
};

}  // namespace

// ---- Frontend ----

void encode_startup(std::string& out, std::int32_t protocol,
                    const std::vector<std::pair<std::string, std::string>>& params) {
  // The start-up message alone has no type byte.
  const std::size_t length_at = out.size();
  // A length placeholder: here length_at is the message's first byte, so the length counts the
  // whole message.
  put_int32(out, 0);
  put_int32(out, protocol);
  for (const auto& [key, value] : params) {
    put_cstring(out, key);
    put_cstring(out, value);
  }
  // A lone NUL after the last pair ends the parameter list.
  out.push_back('\0');
  end_message(out, length_at);
}

void encode_ssl_request(std::string& out) {
  // Always exactly 8 bytes: the length, which counts itself, then the request code, with no type
  // byte.
  put_int32(out, 8);
  put_int32(out, 80877103);
}

void encode_password(std::string& out, std::string_view password) {
  const std::size_t at = begin_message(out, 'p');
  put_cstring(out, password);
  end_message(out, at);
}

void encode_sasl_initial_response(std::string& out, std::string_view mechanism,
                                  std::string_view data) {
  const std::size_t at = begin_message(out, 'p');
  put_cstring(out, mechanism);
  // The data's length goes ahead of it as an int32. encode_sasl_response sends its data bare and
  // lets the message length bound it.
  put_int32(out, static_cast<std::int32_t>(data.size()));
  out.append(data);
  end_message(out, at);
}

void encode_sasl_response(std::string& out, std::string_view data) {
  const std::size_t at = begin_message(out, 'p');
  out.append(data);
  end_message(out, at);
}

void encode_parse(std::string& out, std::string_view statement, std::string_view sql) {
  const std::size_t at = begin_message(out, 'P');
  put_cstring(out, statement);
  put_cstring(out, sql);
  // A parameter type count of zero, so no type OIDs follow.
  put_int16(out, 0);
  end_message(out, at);
}

void encode_describe_statement(std::string& out, std::string_view statement) {
  const std::size_t at = begin_message(out, 'D');
  out.push_back('S');
  put_cstring(out, statement);
  end_message(out, at);
}

void encode_bind(std::string& out, std::string_view portal, std::string_view statement,
                 const std::vector<std::string>& params,
                 const std::vector<std::int16_t>& result_formats) {
  const std::size_t at = begin_message(out, 'B');
  put_cstring(out, portal);
  put_cstring(out, statement);
  put_int16(out, 0);  // no parameter format codes: all text
  // Counts go as int16 and lengths as int32. Each value is its length then its bytes, with no NUL.
  put_int16(out, static_cast<std::int16_t>(params.size()));
  for (const std::string& param : params) {
    put_int32(out, static_cast<std::int32_t>(param.size()));
    out.append(param);
  }
  // An empty result_formats sends a count of 0, which the protocol reads as text for every column.
  put_int16(out, static_cast<std::int16_t>(result_formats.size()));
  for (std::int16_t format : result_formats) put_int16(out, format);
  end_message(out, at);
}

void encode_execute(std::string& out, std::string_view portal) {
  const std::size_t at = begin_message(out, 'E');
  put_cstring(out, portal);
  put_int32(out, 0);  // all rows
  end_message(out, at);
}

// Neither message has a body: 'S' or 'X' then length 4, five bytes in all.
void encode_sync(std::string& out) { end_message(out, begin_message(out, 'S')); }

void encode_terminate(std::string& out) { end_message(out, begin_message(out, 'X')); }

// ---- Backend ----

Result<std::size_t> decode_message_size(std::string_view buffer) {
  // Under 5 bytes the type and length have not all arrived. The 0 asks the caller to read more and
  // is not an error.
  if (buffer.size() < 5) return std::size_t{0};
  const std::int32_t length = get_int32(buffer.substr(1, 4));
  // The length counts its own 4 bytes, so a smaller value cannot occur. Exactly 4 is a message
  // with an empty body.
  if (length < 4) return malformed(buffer[0], "invalid length");
  // Plus the type byte: a length of 4 gives a 5-byte message, and a length of 8 gives 9.
  const auto size = static_cast<std::size_t>(length) + 1;
  // Rejected here, before any buffer grows towards it.
  if (size > max_message_size) return malformed(buffer[0], "message too large");
  return size;
}

Result<Authentication> decode_authentication(std::string_view body) {
  BodyReader reader('R', body);
  Authentication auth;
  auth.code = reader.int32();
  // Codes not listed carry no more data here, so any bytes after them make finish fail.
  switch (auth.code) {
    case 5:
      // Code 5: exactly 4 bytes follow, kept as the salt.
      auth.salt = reader.bytes(4);
      break;
    case 10:
      for (;;) {
        std::string_view mechanism = reader.cstring();
        // The list ends at an empty string. A failed read also returns empty and ends the loop,
        // and finish then reports it.
        if (mechanism.empty()) break;
        auth.mechanisms.emplace_back(mechanism);
      }
      break;
    case 11:
    case 12:
    case 8:  // GSSContinue
      // These codes keep the rest of the body as opaque data, which may be empty.
      auth.data = reader.remaining();
      break;
    default:
      break;
  }
  if (auto err = reader.finish()) return *err;
  return auth;
}

Result<std::pair<std::string, std::string>> decode_parameter_status(std::string_view body) {
  BodyReader reader('S', body);
  std::string name(reader.cstring());
  std::string value(reader.cstring());
  if (auto err = reader.finish()) return *err;
  return std::pair{std::move(name), std::move(value)};
}

Result<BackendKeyData> decode_backend_key_data(std::string_view body) {
  BodyReader reader('K', body);
  BackendKeyData key;
  key.process_id = reader.int32();
  key.secret_key = reader.remaining();  // 4 bytes in protocol 3.0, longer in 3.2
  // The secret is whatever follows the process id, and it must be 4 to 256 bytes. If the int32
  // read failed, that first error is the one reported.
  if (key.secret_key.size() < 4 || key.secret_key.size() > 256) reader.fail("invalid key length");
  if (auto err = reader.finish()) return *err;
  return key;
}

std::string message_type_text(char type) {
  const auto code = static_cast<unsigned char>(type);
  // Visible ASCII, space excluded, is shown quoted, such as 'D'.
  if (code >= 0x21 && code <= 0x7e) return std::string{'\'', type, '\''};
  static constexpr char digits[] = "0123456789abcdef";
  // Any other byte becomes two lowercase hex digits: 1 gives 0x01 and 255 gives 0xff.
  return std::string{'0', 'x', digits[code >> 4], digits[code & 0xf]};
}

Result<char> decode_ready_for_query(std::string_view body) {
  BodyReader reader('Z', body);
  std::string_view status = reader.bytes(1);
  // Checked only after a successful read, so an empty body reports truncation, not an unknown
  // status.
  if (reader.ok() && status != "I" && status != "T" && status != "E") {
    reader.fail("unknown transaction status");
  }
  if (auto err = reader.finish()) return *err;
  // Reached only after finish passed, so status holds exactly one byte.
  return status[0];
}

Result<std::string_view> decode_command_complete(std::string_view body) {
  BodyReader reader('C', body);
  std::string_view tag = reader.cstring();
  if (auto err = reader.finish()) return *err;
  // The tag is a view into body and is valid only as long as body is.
  return tag;
}

MaybeError decode_notification_response(std::string_view body) {
  BodyReader reader('A', body);
  // These fields are read only to check the layout; their values are dropped.
  reader.int32();    // the notifying process
  reader.cstring();  // channel
  reader.cstring();  // payload
  return reader.finish();
}

namespace {

// ErrorResponse and NoticeResponse share their layout: fields, each a code byte and a string.
Result<ServerError> decode_fields(char type, std::string_view body) {
  BodyReader reader(type, body);
  ServerError error;
  for (;;) {
    std::string_view field = reader.bytes(1);
    // A NUL code byte ends the list, and so does a failed read, which yields an empty view. finish
    // then tells the two apart.
    if (field.empty() || field[0] == '\0') break;
    std::string_view value = reader.cstring();
    // A later field with the same code overwrites an earlier one. Values of other codes are read
    // and dropped.
    switch (field[0]) {
      case 'S': error.severity = value; break;
      case 'C': error.code = value; break;
      case 'M': error.message = value; break;
      default: break;  // detail, hint, position... are not shown
    }
  }
  if (auto err = reader.finish()) return *err;
  return error;
}

}  // namespace

Result<ServerError> decode_error_response(std::string_view body) {
  return decode_fields('E', body);
}

Result<ServerError> decode_notice_response(std::string_view body) {
  return decode_fields('N', body);
}

Result<std::vector<FieldDescription>> decode_row_description(std::string_view body) {
  BodyReader reader('T', body);
  const std::int16_t count = reader.int16();
  if (count < 0) reader.fail("negative field count");
  std::vector<FieldDescription> fields;
  // Stopping at the first failure keeps a large count from looping over a reader that can no
  // longer move. Each field is its name followed by 18 fixed bytes: 4+2+4+2+4+2.
  for (std::int16_t i = 0; i < count && reader.ok(); ++i) {
    FieldDescription field;
    field.name = reader.cstring();
    reader.int32();  // table
    reader.int16();  // column number
    // The OID travels as a signed int32. The cast keeps its bits, so an OID above 2^31 - 1 comes
    // back unchanged.
    field.type_oid = static_cast<std::uint32_t>(reader.int32());
    reader.int16();  // size
    reader.int32();  // modifier
    reader.int16();  // format: always text in a statement description
    fields.push_back(std::move(field));
  }
  if (auto err = reader.finish()) return *err;
  return fields;
}

Result<std::int16_t> decode_parameter_description(std::string_view body) {
  BodyReader reader('t', body);
  const std::int16_t count = reader.int16();
  if (count < 0) reader.fail("negative parameter count");
  // Each parameter's type takes 4 bytes and is skipped; only the count is returned.
  for (std::int16_t i = 0; i < count && reader.ok(); ++i) reader.int32();
  if (auto err = reader.finish()) return *err;
  return count;
}

Result<std::vector<std::optional<std::string_view>>> decode_data_row(std::string_view body) {
  BodyReader reader('D', body);
  const std::int16_t count = reader.int16();
  if (count < 0) reader.fail("negative column count");
  std::vector<std::optional<std::string_view>> values;
  // Every value takes at least its 4-byte length: a huge count in a short body reserves little.
  if (count > 0) values.reserve(std::min(static_cast<std::size_t>(count), body.size() / 4));
  for (std::int16_t i = 0; i < count && reader.ok(); ++i) {
    // -1 marks NULL and stores an absent value. -2 and below fail.
    const std::int32_t length = reader.int32();
    if (length == -1) {
      values.emplace_back(std::nullopt);
    } else if (length < 0) {
      reader.fail("negative value length");
      break;
    } else {
      // If the length runs past the rest of the body, bytes fails and stores an empty view. The
      // loop then stops and finish returns the error, so that view is never handed out.
      values.emplace_back(reader.bytes(static_cast<std::size_t>(length)));
    }
  }
  if (auto err = reader.finish()) return *err;
  return values;
}

Result<NegotiateProtocolVersion> decode_negotiate_protocol_version(std::string_view body) {
  BodyReader reader('v', body);
  NegotiateProtocolVersion negotiation;
  negotiation.newest_version = reader.int32();
  const std::int32_t count = reader.int32();
  if (count < 0) reader.fail("negative option count");
  // A failed read consumes nothing: stop at once, or a huge count would spin on it.
  for (std::int32_t i = 0; i < count && !reader.at_end() && reader.ok(); ++i) {
    // Each option name is a NUL-terminated string, copied out of the body.
    negotiation.unrecognized_options.emplace_back(reader.cstring());
  }
  // Example: with a count of 3 but only two strings before the body ends, the loop stops at at_end
  // and the message fails here as truncated. A negative count has already failed above.
  if (static_cast<std::int32_t>(negotiation.unrecognized_options.size()) != count && count >= 0) {
    reader.fail("message truncated");
  }
  if (auto err = reader.finish()) return *err;
  return negotiation;
}

MaybeError decode_empty(char type, std::string_view body) {
  // No reader is needed here: a message without a body is valid only when body is empty.
  if (!body.empty()) return malformed(type, "unexpected bytes at the end");
  return std::nullopt;
}

}  // namespace pg
