// TCP over Winsock: GetAddrInfoW, connect, recv/send, with optional deadlines via select.
#include "platform/net.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/windows/system_error.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::system_error;

// Built with a third field set to true, unlike the other errors here; connects, reads and writes
// all report a passed deadline with this same text.
Error deadline_error() { return Error{"timeout: context deadline exceeded", {}, true}; }

// Winsock is started once, at the first network call, and left running until the process
// ends.
MaybeError start_winsock() {
  // As a function-local static this runs WSAStartup at most once, even with concurrent first
  // calls, and a failed start is remembered and returned to every later caller without a retry.
  static const MaybeError started = []() -> MaybeError {
    WSADATA data{};
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) return system_error("WSAStartup", static_cast<std::uint32_t>(rc));
    return std::nullopt;
  }();
  return started;
}

// Waits until `s` is ready to read, or to write (a connect in progress reports its failure
// through the exception set), or the deadline passes.
MaybeError wait_for(SOCKET s, bool for_write,
                    const std::chrono::steady_clock::time_point& deadline) {
  for (;;) {
    // The time left is recomputed on each round, so a select that ends with nothing ready (count
    // 0) simply loops and checks the deadline again.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return deadline_error();
    // select's timeval holds 32-bit longs here; long waits go round the loop.
    const long long wait = std::min<long long>(left.count(), 3600LL * 1000 * 1000);
    // Splits microseconds into seconds and the rest: 2.5 s left gives {2, 500000}; anything over
    // an hour waits one hour per select call.
    timeval timeout{static_cast<long>(wait / 1000000), static_cast<long>(wait % 1000000)};
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    // The socket goes into both the wanted set and the exception set, so a failed non-blocking
    // connect also ends the wait with count above zero, and the caller reads SO_ERROR for the
    // outcome.
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    const int count = ::select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr,
                               &failed, &timeout);
    // Readiness of either kind counts as done; the real outcome shows in the next recv, send or
    // SO_ERROR.
    if (count > 0) return std::nullopt;
    if (count == SOCKET_ERROR) {
      return system_error("select", static_cast<std::uint32_t>(::WSAGetLastError()));
    }
  }
}

std::string dial_text(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
  ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
}

bool set_blocking(SOCKET s, bool blocking) {
  // FIONBIO turns non-blocking mode on with a nonzero value, hence the inverted flag.
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

class TcpStream final : public Stream {
 public:
  explicit TcpStream(SOCKET s) : socket_(s) {}
  // Closing on destruction means every early return in dial_tcp after the stream exists still
  // closes the socket.
  ~TcpStream() override { (void)close(); }

  Result<std::size_t> read_some(std::span<char> into, Deadline deadline) override {
    if (socket_ == INVALID_SOCKET) return Error{"read: use of closed connection", {}};
    if (deadline) {
      // Without a deadline recv blocks; with one, select must first report the socket readable.
      if (auto err = wait_for(socket_, false, *deadline)) return *err;
    }
    // recv takes an int length, so larger spans are read only up to INT_MAX; a result of 0 is
    // passed on as the peer's end of stream.
    const int want = static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX));
    const int got = ::recv(socket_, into.data(), want, 0);
    if (got == SOCKET_ERROR) {
      return system_error("read", static_cast<std::uint32_t>(::WSAGetLastError()));
    }
    return static_cast<std::size_t>(got);
  }

  MaybeError write_all(std::string_view bytes, Deadline deadline) override {
    if (socket_ == INVALID_SOCKET) return Error{"use of closed connection", {}};
    // Each send may take only part of the bytes; the loop sends the rest, waiting for writability
    // before every attempt when a deadline is set.
    while (!bytes.empty()) {
      if (deadline) {
        if (auto err = wait_for(socket_, true, *deadline)) return err;
      }
      const int want = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
      const int sent = ::send(socket_, bytes.data(), want, 0);
      if (sent == SOCKET_ERROR) {
        return system_error("", static_cast<std::uint32_t>(::WSAGetLastError()));
      }
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return std::nullopt;
  }

  MaybeError close() override {
    if (socket_ == INVALID_SOCKET) return std::nullopt;
    const SOCKET s = socket_;
    // The member is cleared before closesocket, so a second close, or the destructor after an
    // explicit close, does nothing, and a failed closesocket is not retried.
    socket_ = INVALID_SOCKET;
    if (::closesocket(s) != 0) {
      return system_error("close", static_cast<std::uint32_t>(::WSAGetLastError()));
    }
    return std::nullopt;
  }

 private:
  SOCKET socket_;
};

}  // namespace

Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port) {
  if (auto err = start_winsock()) return *err;
  ADDRINFOW hints{};
  // AF_UNSPEC asks for both IPv4 and IPv6 results; entries of other families are skipped below.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const int rc = ::GetAddrInfoW(windows::to_wide(host).c_str(), std::to_wstring(port).c_str(),
                                &hints, &found);
  // GetAddrInfoW returns its error code directly, which is what gets formatted here.
  if (rc != 0) {
    return Error{"lookup " + host + ": " + windows::system_message(static_cast<std::uint32_t>(rc)),
                 {}};
  }
  std::vector<Address> addresses;
  for (const ADDRINFOW* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    Address address;
    address.family = entry->ai_family;
    address.dial_text = dial_text(entry->ai_addr);
    const auto* raw = reinterpret_cast<const std::byte*>(entry->ai_addr);
    // The raw sockaddr bytes are copied so the list outlives FreeAddrInfoW.
    address.sockaddr.assign(raw, raw + entry->ai_addrlen);
    addresses.push_back(std::move(address));
  }
  ::FreeAddrInfoW(found);
  // A lookup that succeeds but yields only other families is still reported as an error.
  if (addresses.empty()) return Error{"lookup " + host + ": no addresses", {}};
  return addresses;
}

Result<std::unique_ptr<Stream>> dial_tcp(const Address& address, Deadline deadline) {
  if (auto err = start_winsock()) return *err;
  // The length goes to connect as an int, hence the upper bound.
  if (address.sockaddr.empty() || address.sockaddr.size() > static_cast<std::size_t>(INT_MAX)) {
    return Error{"connect: invalid address", {}};
  }
  // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
  const SOCKET s = ::WSASocketW(address.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    return system_error("socket", static_cast<std::uint32_t>(::WSAGetLastError()));
  }
  // Owned from here on, so each error return below closes the socket through ~TcpStream.
  auto stream = std::make_unique<TcpStream>(s);
  // TCP_NODELAY turns off Nagle's algorithm so small messages leave at once; a failure to set it
  // is ignored.
  const BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

  const auto* target = reinterpret_cast<const sockaddr*>(address.sockaddr.data());
  const int length = static_cast<int>(address.sockaddr.size());
  // With a deadline the connect runs non-blocking and select bounds it.
  if (deadline && !set_blocking(s, false)) {
    return system_error("connect", static_cast<std::uint32_t>(::WSAGetLastError()));
  }
  // A blocking connect reports its final result here; a non-blocking one returns WSAEWOULDBLOCK at
  // once, and only that code leads to the select wait.
  if (::connect(s, target, length) != 0) {
    const int failure = ::WSAGetLastError();
    if (!deadline || failure != WSAEWOULDBLOCK) {
      return system_error("connect", static_cast<std::uint32_t>(failure));
    }
    if (auto err = wait_for(s, true, *deadline)) return *err;
    // After select reports the socket writable or failed, SO_ERROR holds the connect's outcome:
    // zero on success, otherwise the Winsock error code.
    int result = 0;
    int size = sizeof result;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size);
    if (result != 0) return system_error("connect", static_cast<std::uint32_t>(result));
  }
  // Blocking mode is restored because read_some and write_all use select only to wait and then
  // call plain recv and send.
  if (deadline && !set_blocking(s, true)) {
    return system_error("connect", static_cast<std::uint32_t>(::WSAGetLastError()));
  }
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace platform
