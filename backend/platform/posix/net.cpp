// TCP over BSD sockets: getaddrinfo, connect, recv/send, with optional deadlines via poll.
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// ("connect", ECONNREFUSED) gives "connect: Connection refused"; an empty `what` leaves only the
// OS text.
Error os_error(std::string_view what, int code) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  text += std::strerror(code);
  return Error{std::move(text), {}};
}

// The third member marks the error as a timeout, so callers show it as it is.
Error deadline_error() { return Error{"timeout: context deadline exceeded", {}, true}; }

// Waits until `fd` is ready for `events` or the deadline passes; no deadline, no wait.
MaybeError wait_for(int fd, short events, Deadline deadline) {
  // Without a deadline the caller's blocking call does the waiting itself.
  if (!deadline) return std::nullopt;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    // duration_cast truncates, so less than a millisecond left already counts as expired.
    if (left.count() <= 0) return deadline_error();
    pollfd entry{fd, events, 0};
    // One extra millisecond keeps poll from waking just short of the deadline, and the cap keeps
    // the value within int. A poll that times out loops back and ends at the check above.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (ready > 0) return std::nullopt;
    // EINTR recomputes what is left and polls again.
    if (ready < 0 && errno != EINTR) return os_error("poll", errno);
  }
}

std::string dial_text(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = {};
  // IPv6 addresses go in brackets so the port's colon stands apart, as in [::1]:5432; the port
  // comes out of network byte order.
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
  ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
}

class TcpStream final : public Stream {
 public:
  explicit TcpStream(int fd) : fd_(fd) {}
  // The destructor closes the socket and drops any close error.
  ~TcpStream() override { (void)close(); }

  Result<std::size_t> read_some(std::span<char> into, Deadline deadline) override {
    if (fd_ < 0) return Error{"read: use of closed connection", {}};
    for (;;) {
      if (auto err = wait_for(fd_, POLLIN, deadline)) return *err;
      const ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
      if (got >= 0) return static_cast<std::size_t>(got);
      // EINTR and EAGAIN wait again and retry the recv.
      if (errno != EINTR && errno != EAGAIN) return os_error("read", errno);
    }
  }

  MaybeError write_all(std::string_view bytes, Deadline deadline) override {
    if (fd_ < 0) return Error{"use of closed connection", {}};
    while (!bytes.empty()) {
      if (auto err = wait_for(fd_, POLLOUT, deadline)) return err;
      // MSG_NOSIGNAL turns a vanished peer into EPIPE here rather than a signal; a partial send
      // drops the sent prefix and loops.
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      } else if (errno != EINTR && errno != EAGAIN) {
        return os_error("", errno);
      }
    }
    return std::nullopt;
  }

  MaybeError close() override {
    if (fd_ < 0) return std::nullopt;
    const int fd = fd_;
    // fd_ is cleared before ::close, so any later call sees a closed stream and a second close
    // does nothing.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return os_error("close", errno);
    return std::nullopt;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // AF_UNSPEC asks for IPv4 and IPv6 alike.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the reason is in errno rather than in the resolver's own messages.
    std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return Error{"lookup " + host + ": " + reason, {}};
  }
  std::vector<Address> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // Only IPv4 and IPv6 entries are kept; the raw sockaddr bytes are copied whole so dial_tcp can
    // hand them back to connect.
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    Address address;
    address.family = entry->ai_family;
    address.dial_text = dial_text(entry->ai_addr);
    const auto* raw = reinterpret_cast<const std::byte*>(entry->ai_addr);
    address.sockaddr.assign(raw, raw + entry->ai_addrlen);
    addresses.push_back(std::move(address));
  }
  ::freeaddrinfo(found);
  // Success therefore always carries at least one address.
  if (addresses.empty()) return Error{"lookup " + host + ": no addresses", {}};
  return addresses;
}

Result<std::unique_ptr<Stream>> dial_tcp(const Address& address, Deadline deadline) {
  const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return os_error("socket", errno);
  // The stream owns the descriptor from here, so every early return below closes it.
  auto stream = std::make_unique<TcpStream>(fd);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  const auto* target = reinterpret_cast<const sockaddr*>(address.sockaddr.data());
  const auto length = static_cast<socklen_t>(address.sockaddr.size());
  // With a deadline the connect runs non-blocking and poll bounds it; an interrupted blocking
  // connect goes on in the background and is finished the same way.
  const int flags = ::fcntl(fd, F_GETFL);
  if (deadline) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, target, length) != 0) {
    // EINPROGRESS comes from the non-blocking connect and EINTR from an interrupted blocking one;
    // both are finished by waiting for writability.
    if (errno != EINPROGRESS && errno != EINTR) return os_error("connect", errno);
    if (deadline) {
      if (auto err = wait_for(fd, POLLOUT, deadline)) return *err;
    } else {
      pollfd entry{fd, POLLOUT, 0};
      // A timeout of -1 waits without end; only EINTR repeats the poll.
      while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
      }
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
    if (failure != 0) return os_error("connect", failure);
  }
  // Blocking mode returns, so later reads and writes without a deadline block.
  if (deadline) ::fcntl(fd, F_SETFL, flags);
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace platform
