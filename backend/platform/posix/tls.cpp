// TLS client over OpenSSL with memory BIOs, so it runs over any Stream and honours its
// deadlines; verification is always on (system roots, host name).
#include "platform/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>

namespace platform {
namespace {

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
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return Error{openssl_error("cannot read certificates"), {}};
  std::size_t count = 0;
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
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return Error{openssl_error("cannot create certificate store"), {}};
  const bool loaded = X509_STORE_set_default_paths(store) == 1;
  X509_STORE_free(store);
  if (!loaded) return Error{openssl_error("cannot load the default verify paths"), {}};
  return std::nullopt;
}

std::unique_ptr<Stream> tls_client(std::unique_ptr<Stream> transport, std::string server_name);

}  // namespace platform
