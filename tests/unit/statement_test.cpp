// The statement flow over a session fed scripted server bytes: the single-row read's contract,
// the protocol's order, and what a broken, lost or closed stream does to the session.
#include "pg/statement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace pg {
namespace {

using namespace std::string_literals;

// Hands out the scripted answer `chunk` bytes per read; past its end, EOF (or an error when
// `eof` is off, so that a read the client shouldn't make is seen).
class ScriptedStream final : public platform::Stream {
 public:
  // chunk caps every read, so a chunk of 1 makes the session put each message together from single
  // bytes.
  ScriptedStream(std::string answer, std::size_t chunk) : answer_(std::move(answer)), chunk_(chunk) {}

  platform::Result<std::size_t> read_some(std::span<char> into, platform::Deadline) override {
    // Reads past the end of the script are counted, so a test can prove the session stopped at
    // ReadyForQuery and did not read ahead.
    if (at_ == answer_.size()) {
      ++reads_past_end;
      if (eof) return std::size_t{0};
      return platform::Error{"nothing more scripted", {}};
    }
    // Hands out the smallest of the caller's buffer, the chunk size and what is left of the
    // script.
    const std::size_t n = std::min({into.size(), chunk_, answer_.size() - at_});
    std::memcpy(into.data(), answer_.data() + at_, n);
    at_ += n;
    return n;
  }
  platform::MaybeError write_all(std::string_view bytes, platform::Deadline) override {
    // The count goes up before the failure check, so a failed write still counts as an attempt;
    // WriteFailureClosesForGood relies on that.
    ++writes;
    if (fail_writes) return platform::Error{"broken pipe", {}};
    // Everything the session sends builds up here, to be compared byte for byte with the encode_*
    // output.
    written += bytes;
    return std::nullopt;
  }
  platform::MaybeError close() override {
    // Records that the session closed its stream; Contract requires this to happen exactly when
    // the session ends up closed.
    closed = true;
    return std::nullopt;
  }
  // Zero unread together with zero reads past the end means the session used up the script
  // exactly.
  std::size_t unread() const { return answer_.size() - at_; }

  std::string written;
  int writes = 0;
  int reads_past_end = 0;
  bool closed = false;
  bool fail_writes = false;
  // When true, a read past the end returns 0 bytes, which the session treats as end of stream;
  // when false, it returns an error that yields different error text.
  bool eof = true;

 private:
  std::string answer_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// Big-endian helpers: be16(0x1234) gives the bytes 0x12 0x34, and be32 and be64 put the high half
// first.
std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(std::uint32_t v) {
  return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v));
}
std::string be64(std::uint64_t v) {
  return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}
// One protocol frame: a type byte, then a 32-bit length that counts itself and the body but not
// the type byte. For example, msg('Z', "I") has length 5.
std::string msg(char type, const std::string& body = "") {
  return type + be32(static_cast<std::uint32_t>(body.size() + 4)) + body;
}

constexpr std::uint32_t int8_oid = 20, text_oid = 25, uuid_oid = 2950;

// A RowDescription field: the name with its NUL terminator, table OID 0, attribute number 0, the
// type OID, size 8, modifier 0xffffffff (-1) and format code 0.
std::string column(const std::string& name, std::uint32_t oid) {
  return name + "\0"s + be32(0) + be16(0) + be32(oid) + be16(8) + be32(0xffffffffu) + be16(0);
}
// The server's reply to a describe: ParseComplete, a ParameterDescription with one parameter of
// OID 0, the RowDescription, then ReadyForQuery with the idle status.
std::string description(const std::string& columns, int count) {
  return msg('1') + msg('t', be16(1) + be32(0)) + msg('T', be16(static_cast<std::uint16_t>(count)) + columns) +
         msg('Z', "I");
}
const std::string count_description = description(column("count", int8_oid), 1);
// A DataRow with one 8-byte column holding n in big-endian binary, as the int8 column expects.
std::string count_row(std::uint64_t n) { return msg('D', be16(1) + be32(8) + be64(n)); }
// A column length of 0xffffffff (-1) marks SQL NULL, with no value bytes after it.
const std::string null_row = msg('D', be16(1) + be32(0xffffffffu));
const std::string bound = msg('2');
// The "\0"s literal keeps the NUL that ends the command tag; a plain char literal would cut the
// string before it.
const std::string done = msg('C', "SELECT 1\0"s) + msg('Z', "I");
// ErrorResponse fields S (severity), C (code) and M (message), each NUL-terminated, plus the final
// NUL that ends the field list; the session reports them as "SEVERITY: message (SQLSTATE code)".
std::string server_error(const std::string& severity, const std::string& code, const std::string& text) {
  return msg('E', "S" + severity + "\0C"s + code + "\0M"s + text + "\0\0"s);
}
// An ERROR is followed by ReadyForQuery and leaves the session usable, while a FATAL closes it;
// the two constants cover one case of each.
const std::string canceled = server_error("ERROR", "57014", "canceling statement due to user request");
const std::string canceled_text = "ERROR: canceling statement due to user request (SQLSTATE 57014)";
const std::string terminating = server_error("FATAL", "57P01", "terminating connection");
const std::string terminating_text = "FATAL: terminating connection (SQLSTATE 57P01)";

struct Conversation {
  // The default chunk of 1 MiB hands over the whole script in one read unless a test asks for
  // smaller reads.
  explicit Conversation(const std::string& answer, std::size_t chunk = 1 << 20) {
    auto owned = std::make_unique<ScriptedStream>(answer, chunk);
    // The Session owns the stream, and this raw pointer stays valid as long as the session does.
    // Setting idle skips startup and authentication.
    stream = owned.get();
    session = std::make_unique<Session>(std::move(owned));
    session->set_state(SessionState::idle);
  }
  platform::MaybeError count(std::int64_t& into) {
    return read_first_row(*session, "SELECT count(*) FROM t WHERE id = $1", {"x"}, {&into});
  }
  ScriptedStream* stream;
  std::unique_ptr<Session> session;
};

// Maps "no error" to "(none)" so that the case tables can compare a string in every case.
std::string text(const platform::MaybeError& err) { return err ? err->text : "(none)"; }

TEST(ReadFirstRow, Contract) {
  struct Case {
    const char* name;
    std::string answer;  // after the count's description
    std::string error;
    std::int64_t value;  // -1: the destination untouched
    SessionState after;
  };
  const std::string unterminated_tag = msg('C', "SELECT 1");
  // Errors that leave the protocol in step (an ErrorResponse followed by ReadyForQuery) keep the
  // session idle. EOF, a FATAL, a malformed message, a message out of order or a row of the wrong
  // width all close it. Severity is matched regardless of case, so a lower-case "fatal" closes
  // too. After an ErrorResponse only ReadyForQuery is accepted, so a row there closes the session.
  for (const Case& c : std::initializer_list<Case>{
           {"one row", bound + count_row(7) + done, "(none)", 7, SessionState::idle},
           {"several rows, the first wins", bound + count_row(7) + count_row(8) + done, "(none)", 7,
            SessionState::idle},
           {"no rows", bound + done, "no rows in result set", -1, SessionState::idle},
           {"server error before a row", bound + canceled + msg('Z', "I"), canceled_text, -1,
            SessionState::idle},
           // The value read stays when the rest of the result fails.
           {"server error after the row", bound + count_row(7) + canceled + msg('Z', "I"),
            canceled_text, 7, SessionState::idle},
           {"EOF after the row", bound + count_row(7), "unexpected EOF", 7, SessionState::closed},
           {"FATAL after the row", bound + count_row(7) + terminating, terminating_text, 7,
            SessionState::closed},
           {"broken message after the row", bound + count_row(7) + unterminated_tag,
            "malformed message 'C' from the server: string not terminated", 7, SessionState::closed},
           {"NULL", bound + null_row + done, "can't scan into dest[0] (col: count): cannot scan NULL into int64",
            -1, SessionState::idle},
           // A read error stands over an error that follows it.
           {"NULL, then an error", bound + null_row + canceled + msg('Z', "I"),
            "can't scan into dest[0] (col: count): cannot scan NULL into int64", -1, SessionState::idle},
           {"fatal in lower case", bound + server_error("fatal", "57P01", "bye"),
            "fatal: bye (SQLSTATE 57P01)", -1, SessionState::closed},
           {"notices, notifications and reports", msg('N', "SNOTICE\0Mhi\0\0"s) + bound +
                msg('S', "TimeZone\0UTC\0"s) + count_row(7) + msg('A', be32(1) + "ch\0payload\0"s) + done,
            "(none)", 7, SessionState::idle},
           {"a row of two columns", bound + msg('D', be16(2) + be32(0) + be32(0)) + done,
            "received a row of 2 columns for a result of 1", -1, SessionState::closed},
           {"a row before BindComplete", count_row(7) + done, "received unexpected message 'D'", -1,
            SessionState::closed},
           {"ReadyForQuery before the result", bound + msg('Z', "I"), "received unexpected message 'Z'",
            -1, SessionState::closed},
           {"a second BindComplete", bound + bound + done, "received unexpected message '2'", -1,
            SessionState::closed},
           {"a row after the error", bound + canceled + count_row(7) + msg('Z', "I"), canceled_text, -1,
            SessionState::closed},
       }) {
    Conversation conversation(count_description + c.answer);
    // -1 is the marker for "the destination was never written", which the cases compare against.
    std::int64_t value = -1;
    EXPECT_EQ(text(conversation.count(value)), c.error) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(conversation.session->state(), c.after) << c.name;
    EXPECT_EQ(conversation.stream->closed, c.after == SessionState::closed) << c.name;
    // Only a session that stayed in step is expected to have read to ReadyForQuery; a closed one
    // may stop anywhere.
    if (c.after == SessionState::idle) {
      // Read to the server's readiness, and not a byte further.
      EXPECT_EQ(conversation.stream->unread(), 0u) << c.name;
      EXPECT_EQ(conversation.stream->reads_past_end, 0) << c.name;
    }
  }
}

TEST(ReadFirstRow, FatalEndsWithoutWaitingForTheServer) {
  Conversation conversation(count_description + bound + terminating);
  // With EOF off, a read past the FATAL would end with a different error text. Getting the FATAL
  // text and no extra reads shows the session stops at the FATAL without waiting for
  // ReadyForQuery.
  conversation.stream->eof = false;  // a read past the FATAL would fail differently
  std::int64_t value = -1;
  EXPECT_EQ(text(conversation.count(value)), terminating_text);
  EXPECT_EQ(conversation.stream->reads_past_end, 0);

  // Every later statement fails before a byte is sent, and the close sends nothing.
  const std::size_t sent = conversation.stream->written.size();
  // Closed sessions refuse new statements with "conn closed"; together with the unchanged written
  // size, this shows nothing reaches the stream.
  EXPECT_EQ(text(conversation.count(value)), "conn closed");
  EXPECT_FALSE(conversation.session->terminate());
  EXPECT_EQ(conversation.stream->written.size(), sent);
}

TEST(DescribeStatement, Failures) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;
    SessionState after;
  };
  // Failures before ParseComplete are reported as the server sent them; after ParseComplete,
  // "prepare failed after ParseComplete: " comes first. 0x8000 is negative as a signed 16-bit
  // field count. A length of 0 is less than the 4 bytes the length field itself takes, and "1\0\0"
  // stops partway through the 5-byte header.
  for (const Case& c : std::initializer_list<Case>{
           {"rejected at parse", canceled + msg('Z', "I"), canceled_text, SessionState::idle},
           {"rejected after ParseComplete", msg('1') + canceled + msg('Z', "I"),
            "prepare failed after ParseComplete: " + canceled_text, SessionState::idle},
           {"FATAL after ParseComplete", msg('1') + terminating,
            "prepare failed after ParseComplete: " + terminating_text, SessionState::closed},
           // The server error came first: the lost connection after it doesn't replace it.
           {"error, then EOF", canceled, canceled_text, SessionState::closed},
           {"ReadyForQuery before the description", msg('1') + msg('Z', "I"),
            "received unexpected message 'Z'", SessionState::closed},
           {"description before ParseComplete", msg('t', be16(0)) + msg('1'),
            "received unexpected message 't'", SessionState::closed},
           {"unknown transaction status", msg('1') + msg('t', be16(0)) + msg('n') + msg('Z', "Q"),
            "malformed message 'Z' from the server: unknown transaction status", SessionState::closed},
           {"negative column count", msg('1') + msg('t', be16(0)) + msg('T', be16(0x8000)),
            "malformed message 'T' from the server: negative field count", SessionState::closed},
           {"unprintable type", msg('\x7f'), "received unexpected message 0x7f", SessionState::closed},
           {"length below 4", "1\0\0\0\0"s, "malformed message '1' from the server: invalid length",
            SessionState::closed},
           {"EOF in the header", "1\0\0"s, "unexpected EOF", SessionState::closed},
       }) {
    Conversation conversation(c.answer);
    // describe_statement sends Parse, Describe and Sync and reads the reply up to ReadyForQuery;
    // Failures checks its error text and the state it leaves.
    auto fields = describe_statement(*conversation.session, "SELECT 1");
    ASSERT_FALSE(fields) << c.name;
    EXPECT_EQ(fields.error().text, c.error) << c.name;
    EXPECT_EQ(conversation.session->state(), c.after) << c.name;
  }
}

TEST(Session, WriteFailureClosesForGood) {
  Conversation conversation(count_description);
  // The first write fails, so the session closes its stream. Later statements then fail with "conn
  // closed", and the write count stays at 1.
  conversation.stream->fail_writes = true;
  std::int64_t value = -1;
  EXPECT_EQ(text(conversation.count(value)), "write failed: broken pipe");
  EXPECT_EQ(conversation.session->state(), SessionState::closed);
  EXPECT_TRUE(conversation.stream->closed);
  EXPECT_EQ(text(conversation.count(value)), "conn closed");
  EXPECT_FALSE(conversation.session->terminate());
  EXPECT_EQ(conversation.stream->writes, 1);
}

TEST(Session, ClosedIsFinal) {
  Conversation conversation(count_description + bound + count_row(7) + done);
  // abandon closes the session, and the set_state(idle) that follows has no effect: closed is
  // final. The reader then refuses to start before writing anything.
  conversation.session->abandon();
  conversation.session->set_state(SessionState::idle);
  EXPECT_EQ(conversation.session->state(), SessionState::closed);
  std::vector<FieldDescription> fields{{"count", int8_oid}};
  ResultReader reader(*conversation.session, fields);
  EXPECT_EQ(text(reader.start({})), "conn closed");
  EXPECT_FALSE(reader.next_row());
  EXPECT_EQ(conversation.stream->writes, 0);
}

TEST(ResultReader, RowsByteByByteAndTheBytesSent) {
  // 100,000 bytes is more than the first read buffer, so the session must read a single DataRow
  // across many reads; this runs with reads of 1 and 4096 bytes.
  const std::string long_text(100'000, 'x');  // beyond the first read buffer
  const std::string answer =
      description(column("id", uuid_oid) + column("note", text_oid), 2) + bound +
      msg('D', be16(2) + be32(16) + std::string(16, '\x11') + be32(5) + "short") +
      msg('D', be16(2) + be32(0xffffffffu) + be32(static_cast<std::uint32_t>(long_text.size())) + long_text) +
      done;
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
    Conversation conversation(answer, chunk);
    auto fields = describe_statement(*conversation.session, "SELECT id, note FROM t");
    ASSERT_TRUE(fields) << chunk;
    ResultReader reader(*conversation.session, fields.value());
    ASSERT_FALSE(reader.start({"a"}));

    std::vector<std::string> notes;
    while (reader.next_row()) {
      Uuid id;
      std::string note;
      ASSERT_FALSE(scan_row(fields.value(), reader.row(), {&id, &note})) << chunk;
      notes.push_back(note);
    }
    EXPECT_FALSE(reader.error()) << chunk;
    EXPECT_EQ(notes, (std::vector<std::string>{"short", long_text})) << chunk;
    EXPECT_EQ(conversation.session->state(), SessionState::idle) << chunk;

    // uuid in binary, text as text; the parameter as untyped text.
    std::string expected;
    // The describe sends Parse, Describe and Sync; start sends Bind, Execute and Sync. All of them
    // use the unnamed statement and portal "".
    encode_parse(expected, "", "SELECT id, note FROM t");
    encode_describe_statement(expected, "");
    encode_sync(expected);
    encode_bind(expected, "", "", {"a"}, {1, 0});
    encode_execute(expected, "");
    encode_sync(expected);
    EXPECT_EQ(conversation.stream->written, expected) << chunk;
  }
}

TEST(ResultReader, FinishDropsTheRestAndKeepsTheFirstFailure) {
  // Two rows, then an ERROR: only the first row is read before finish.
  Conversation conversation(count_description + bound + count_row(1) + count_row(2) + canceled +
                            msg('Z', "I"));
  auto fields = describe_statement(*conversation.session, "SELECT n FROM t");
  ASSERT_TRUE(fields);
  ResultReader reader(*conversation.session, fields.value());
  ASSERT_FALSE(reader.start({}));
  ASSERT_TRUE(reader.next_row());
  // finish drops the row that is still unread, reads on through the ErrorResponse to
  // ReadyForQuery, and keeps the server error as the reader's error; the session stays idle.
  reader.finish();
  EXPECT_FALSE(reader.next_row());
  EXPECT_EQ(text(reader.error()), canceled_text);
  EXPECT_EQ(conversation.session->state(), SessionState::idle);
  EXPECT_EQ(conversation.stream->unread(), 0u);
}

}  // namespace
}  // namespace pg
