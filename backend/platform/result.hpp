// Error values and results: every fallible call in the tool returns one of these; nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

// What went wrong, worded exactly as the user will read it. The text is built once where
// the failure arises; callers only put context in front of it.
struct Error {
  std::string text;
  // The server's SQLSTATE when the failure carries a server error; kept through wrapping so a
  // caller can still tell a wrong password from a refused connection.
  std::string sqlstate;
  // The network layer gave up waiting: such a cause is shown as it is, never as a failed write.
  bool timeout = false;

  [[nodiscard]] Error wrapped(std::string_view prefix) const {
    Error outer = *this;
    outer.text.insert(0, prefix);
    return outer;
  }
};

// Absent on success.
using MaybeError = std::optional<Error>;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace platform
