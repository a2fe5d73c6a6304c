// The protocol state behind a Connection: the byte stream, the read buffer, the connection's
// state and what the server reported about itself.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pg/messages.hpp"
#include "platform/net.hpp"
#include "platform/result.hpp"

namespace pg {

enum class SessionState { connecting, idle, busy, closed };

class Session {
 public:
  explicit Session(std::unique_ptr<platform::Stream> stream);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SessionState state() const { return state_; }
  // Closed is final: nothing brings a closed session back to a state that would send.
  void set_state(SessionState state) {
    if (state_ != SessionState::closed) state_ = state;
  }

  // Sends the bytes whole. A failure closes the session: "write failed: <cause>".
  platform::MaybeError send(std::string_view bytes);

  // The next message; its body stays valid until the next call. A failure (the stream's error,
  // "unexpected EOF", a malformed frame) closes the session.
  platform::Result<BackendMessage> receive();

  // Closes the socket without a word to the server; later calls fail with "conn closed".
  void abandon();

  // Terminate, flushed but not waited on, then the socket's close; nothing when closed.
  platform::MaybeError terminate();

  // Applies to every read and write until changed; absent means no bound.
  platform::Deadline deadline;

  std::map<std::string, std::string> parameters;  // from ParameterStatus
  BackendKeyData key;

 private:
  platform::MaybeError fill(std::size_t needed);

  std::unique_ptr<platform::Stream> stream_;
  SessionState state_ = SessionState::connecting;
  std::string buffer_;    // bytes read and not yet handed out lie in [start_, end_)
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The error every call on a closed session gives.
platform::Error conn_closed();

}  // namespace pg
