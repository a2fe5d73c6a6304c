// TCP for the PostgreSQL client: name resolution, connecting, and a byte stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// Absent: wait as long as the OS lets us.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct Address {
  std::string dial_text;  // "127.0.0.1:5432" or "[::1]:5432"
  int family = 0;
  std::vector<std::byte> sockaddr;  // the OS's own form, opaque outside the platform layer
};

// Every address of the host for the port, in the resolver's order. The error text is the
// resolver's message.
Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port);

// A connected byte stream; TLS later wraps one of these.
class Stream {
 public:
  virtual ~Stream() = default;
  // Some bytes into `into`; 0 means the peer closed the stream.
  virtual Result<std::size_t> read_some(std::span<char> into, Deadline deadline) = 0;
  virtual MaybeError write_all(std::string_view bytes, Deadline deadline) = 0;
  // Idempotent; the error is the OS's when closing the socket fails.
  virtual MaybeError close() = 0;
};

// The error text is the OS's message for the failed connect.
Result<std::unique_ptr<Stream>> dial_tcp(const Address& address, Deadline deadline);

}  // namespace platform
