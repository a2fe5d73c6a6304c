// Message framing over the connection's stream: one message handed out at a time from a
// buffer that grows only as bytes actually arrive.
#include "pg/session.hpp"

#include <algorithm>
#include <cstring>

namespace pg {

using platform::Error;
using platform::MaybeError;
using platform::Result;

namespace {
constexpr std::size_t initial_buffer_size = 16 * 1024;
}

Error conn_closed() { return Error{"conn closed", {}}; }

Session::Session(std::unique_ptr<platform::Stream> stream) : stream_(std::move(stream)) {}

Session::~Session() {
  if (stream_) (void)stream_->close();
}

MaybeError Session::send(std::string_view bytes) {
  if (state_ == SessionState::closed) return conn_closed();
  if (auto err = stream_->write_all(bytes, deadline)) {
    abandon();
    if (err->timeout) return err;
    return err->wrapped("write failed: ");
  }
  return std::nullopt;
}

Result<BackendMessage> Session::receive() {
  if (state_ == SessionState::closed) return conn_closed();
  for (;;) {
    const std::string_view pending(buffer_.data() + start_, end_ - start_);
    auto size = decode_message_size(pending);
    if (!size) {
      abandon();
      return size.error();
    }
    const std::size_t whole = size.value();
    if (whole != 0 && pending.size() >= whole) {
      start_ += whole;
      return BackendMessage{pending[0], pending.substr(5, whole - 5)};
    }
    if (auto err = fill(whole == 0 ? 5 : whole)) {
      abandon();
      return *err;
    }
  }
}

// Reads at least one more byte towards a message of `needed` bytes.
MaybeError Session::fill(std::size_t needed) {
  // Only here, when no whole message is left, do the pending bytes move to the front.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() < initial_buffer_size) buffer_.resize(initial_buffer_size);
  if (end_ == buffer_.size()) {
    // Double towards the message's size: a huge length from the server costs memory only as
    // its bytes really come in.
    buffer_.resize(std::min(std::max(needed, buffer_.size()), buffer_.size() * 2));
  }
  auto got = stream_->read_some(std::span<char>(buffer_.data() + end_, buffer_.size() - end_),
                                deadline);
  if (!got) return got.error();
  if (got.value() == 0) return Error{"unexpected EOF", {}};
  end_ += got.value();
  return std::nullopt;
}

void Session::abandon() {
  if (state_ == SessionState::closed) return;
  state_ = SessionState::closed;
  (void)stream_->close();
}

MaybeError Session::terminate() {
  if (state_ == SessionState::closed) return std::nullopt;
  state_ = SessionState::closed;
  std::string message;
  encode_terminate(message);
  (void)stream_->write_all(message, deadline);
  return stream_->close();
}

}  // namespace pg
