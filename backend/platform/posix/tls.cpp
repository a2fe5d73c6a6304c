// TLS client over OpenSSL with memory BIOs, so it runs over any Stream and honours its
// deadlines; verification is always on (system roots, host name).
#include "platform/tls.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>

namespace platform {
namespace {

// ERR_get_error takes the oldest queued error, and the rest of the queue is cleared so it cannot
// leak into a later report. With nothing queued, the fallback text is used.
std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

Result<std::size_t> count_pem_certificates(std::string_view pem) {
  // A read-only memory BIO over `pem`; it is freed before returning, so `pem` outlives it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return Error{openssl_error("cannot read certificates"), {}};
  std::size_t count = 0;
  // Parsing stops at the first block that does not load, so two good certificates followed by junk
  // count 2.
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(certificate);
    ++count;
  }
  // Running out of certificates at the end of the text is the normal way out.
  ERR_clear_error();
  BIO_free(bio);
  return count;
}

MaybeError check_system_roots() {
  // A store is built and discarded only to learn whether the default paths load.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return Error{openssl_error("cannot create certificate store"), {}};
  const bool loaded = X509_STORE_set_default_paths(store) == 1;
  X509_STORE_free(store);
  if (!loaded) return Error{openssl_error("cannot load the default verify paths"), {}};
  return std::nullopt;
}

namespace {

bool is_ip_address(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// TLS bytes go through a BIO pair: OpenSSL works on memory, the transport moves the bytes,
// so the transport's deadlines and errors apply unchanged.
class TlsStream final : public Stream {
 public:
  // No OpenSSL work happens here; the first read or write runs setup and the handshake.
  TlsStream(std::unique_ptr<Stream> transport, std::string server_name)
      : transport_(std::move(transport)), server_name_(std::move(server_name)) {}

  ~TlsStream() override {
    if (ssl_ != nullptr) SSL_free(ssl_);  // frees the internal BIO too
    // The network end of the BIO pair belongs to the stream and is freed separately. The context
    // goes last, after the session that uses it.
    if (network_ != nullptr) BIO_free(network_);
    if (context_ != nullptr) SSL_CTX_free(context_);
  }

  Result<std::size_t> read_some(std::span<char> into, Deadline deadline) override {
    if (auto err = handshake(deadline)) return *err;
    for (;;) {
      const int got = SSL_read(ssl_, into.data(), static_cast<int>(std::min<std::size_t>(into.size(), 1 << 30)));
      if (got > 0) return static_cast<std::size_t>(got);
      const int reason = SSL_get_error(ssl_, got);
      // ZERO_RETURN is the peer's orderly TLS close, reported as end of stream.
      if (reason == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      auto progress = pump(reason, deadline);
      if (!progress) return progress.error();
      if (!progress.value()) return std::size_t{0};  // the peer closed the connection
    }
  }

  MaybeError write_all(std::string_view bytes, Deadline deadline) override {
    if (auto err = handshake(deadline)) return err;
    while (!bytes.empty()) {
      // When OpenSSL's side of the BIO pair fills, SSL_write asks for a write, and pump sends the
      // queued records before retrying.
      const int sent = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      auto progress = pump(SSL_get_error(ssl_, sent), deadline);
      if (!progress) return progress.error();
      if (!progress.value()) return Error{"tls: connection closed by the server", {}};
    }
    // Records left in the BIO pair go out before returning, so the bytes have reached the
    // transport.
    return flush(deadline);
  }

  MaybeError close() override { return transport_->close(); }

 private:
  MaybeError setup() {
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) return Error{"tls: " + openssl_error("cannot create context"), {}};
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER and no callback, a chain that does not verify ends the handshake.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(context_) != 1) {
      return Error{"tls: " + openssl_error("cannot load the system's trusted roots"), {}};
    }
    ssl_ = SSL_new(context_);
    if (ssl_ == nullptr) return Error{"tls: " + openssl_error("cannot create session"), {}};
    BIO* internal = nullptr;
    // 64 KiB each way: the internal end belongs to the session, and network_ is the side this
    // class reads and writes.
    if (BIO_new_bio_pair(&internal, 64 * 1024, &network_, 64 * 1024) != 1) {
      return Error{"tls: " + openssl_error("cannot create buffers"), {}};
    }
    SSL_set_bio(ssl_, internal, internal);
    if (is_ip_address(server_name_)) {
      // An IP literal is matched against the certificate's IP addresses and gets no SNI, since SNI
      // carries names only.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), server_name_.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, server_name_.c_str());
      // SSL_set1_host makes verification check the certificate's names against the server name.
      SSL_set1_host(ssl_, server_name_.c_str());
    }
    SSL_set_connect_state(ssl_);
    return std::nullopt;
  }

  MaybeError handshake(Deadline deadline) {
    // The handshake runs once: later calls return at once, and a stored failure is returned again
    // instead of retrying a broken session.
    if (done_) return std::nullopt;
    if (failure_) return failure_;
    if (ssl_ == nullptr) {
      if (auto err = setup()) return failure_ = err;
    }
    for (;;) {
      ERR_clear_error();
      const int result = SSL_do_handshake(ssl_);
      if (result == 1) {
        done_ = true;
        // The last handshake messages may still sit in the BIO pair and must reach the server.
        return flush(deadline);
      }
      const int reason = SSL_get_error(ssl_, result);
      if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
        return failure_ = handshake_error();
      }
      auto progress = pump(reason, deadline);
      if (!progress) return failure_ = progress.error();
      if (!progress.value()) return failure_ = Error{"tls: connection closed during handshake", {}};
    }
  }

  Error handshake_error() {
    // A failed certificate check is reported by its own reason rather than the generic OpenSSL
    // text.
    const long verdict = SSL_get_verify_result(ssl_);
    if (verdict != X509_V_OK) {
      return Error{std::string("tls: certificate verify failed: ") +
                       X509_verify_cert_error_string(verdict),
                   {}};
    }
    return Error{"tls: " + openssl_error("handshake failed"), {}};
  }

  // Moves bytes for OpenSSL: sends what it has queued and, when it waits for the peer,
  // receives more. False when the peer closed the transport.
  Result<bool> pump(int reason, Deadline deadline) {
    // Any other reason, such as SSL_ERROR_SYSCALL, ends the stream with an error.
    if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
      return Error{"tls: " + openssl_error("connection failed"), {}};
    }
    // Queued bytes go out first, because OpenSSL may be waiting for the reply to what it just
    // wrote.
    if (auto err = flush(deadline)) return *err;
    if (reason == SSL_ERROR_WANT_WRITE) return true;
    std::array<char, 16 * 1024> buffer{};
    // Reading no more than the pair can take lets the BIO_write below accept every byte read.
    const std::size_t room = std::min(buffer.size(), BIO_ctrl_get_write_guarantee(network_));
    auto got = transport_->read_some(std::span<char>(buffer.data(), room), deadline);
    if (!got) return got.error();
    if (got.value() == 0) return false;
    BIO_write(network_, buffer.data(), static_cast<int>(got.value()));
    return true;
  }

  MaybeError flush(Deadline deadline) {
    std::array<char, 16 * 1024> buffer{};
    // Drains everything OpenSSL queued, in pieces of up to 16 KiB.
    while (BIO_ctrl_pending(network_) > 0) {
      const int got = BIO_read(network_, buffer.data(), static_cast<int>(buffer.size()));
      if (got <= 0) break;
      if (auto err = transport_->write_all(std::string_view(buffer.data(), static_cast<std::size_t>(got)), deadline)) {
        return err;
      }
    }
    return std::nullopt;
  }

  std::unique_ptr<Stream> transport_;
  std::string server_name_;
  // context_, ssl_ and network_ stay null until setup runs from the first handshake.
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* network_ = nullptr;
  bool done_ = false;
  MaybeError failure_;
};

}  // namespace

std::unique_ptr<Stream> tls_client(std::unique_ptr<Stream> transport, std::string server_name) {
  return std::make_unique<TlsStream>(std::move(transport), std::move(server_name));
}

}  // namespace platform
