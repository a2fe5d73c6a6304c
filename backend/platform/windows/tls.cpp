// TLS client over Schannel, driven over any Stream so the transport's deadlines and errors
// apply unchanged. After the handshake we check the server's chain (to a system root) and
// its name ourselves, with the certificate store's chain engine and SSL policy.
#include "platform/tls.hpp"

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // declares SCH_CREDENTIALS
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/windows/system_error.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::system_message;

// Our own words for the verdicts a user is most likely to meet; the system's text otherwise.
std::string certificate_problem(DWORD code) {
  // Short texts for the most common verdicts; any other code, including unlisted policy errors,
  // falls back to FormatMessage's text through system_message.
  switch (code) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "the certificate chain ends in a root that is not trusted";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "the certificate does not lead to a trusted root";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "the certificate does not name the server";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "the certificate has expired or is not valid yet";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "the certificate is not for server authentication";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "the certificate has been revoked";
    default:
      return system_message(code);
  }
}

// Set in the SSL policy's fdwChecks only when the server name is an IP address, which is then
// matched by names_address instead.
constexpr DWORD ignore_name_mismatch = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID

// Revocation was not asked for, so its status may be unknown without harm.
constexpr DWORD tolerated_trust_bits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                       CERT_TRUST_IS_OFFLINE_REVOCATION |
                                       CERT_TRUST_IS_NOT_TIME_NESTED;

// Bits are tested in a fixed order and the first match wins: a status with both the partial-chain
// and not-time-valid bits reports the chaining text; a status with none of the five bits gets its
// value in hexadecimal.
std::string trust_problem(DWORD status) {
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return certificate_problem(CERT_E_CHAINING);
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return certificate_problem(CERT_E_UNTRUSTEDROOT);
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return certificate_problem(CERT_E_EXPIRED);
  if (status & CERT_TRUST_IS_REVOKED) return certificate_problem(CRYPT_E_REVOKED);
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return certificate_problem(CERT_E_WRONG_USAGE);
  char text[80];
  std::snprintf(text, sizeof text, "the certificate chain is not valid (trust status 0x%08lX)",
                static_cast<unsigned long>(status));
  return text;
}

Error verification_error(const std::string& problem) {
  return Error{"tls: certificate verification failed: " + problem, {}};
}

// The address's bytes when the server name is an IPv4 or IPv6 address.
std::optional<std::vector<BYTE>> ip_address(const std::wstring& name) {
  // IPv4 is tried first; the result holds 4 or 16 bytes in network order, the form in which
  // certificates store IP entries.
  IN_ADDR v4{};
  if (::InetPtonW(AF_INET, name.c_str(), &v4) == 1) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&v4);
    return std::vector<BYTE>(bytes, bytes + sizeof v4);
  }
  IN6_ADDR v6{};
  if (::InetPtonW(AF_INET6, name.c_str(), &v6) == 1) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&v6);
    return std::vector<BYTE>(bytes, bytes + sizeof v6);
  }
  return std::nullopt;
}

// Whether the certificate's subject alternative names hold this IP address.
bool names_address(PCCERT_CONTEXT certificate, const std::vector<BYTE>& address) {
  // Without a subject alternative name extension an IP address cannot match; the subject's common
  // name is never consulted for one.
  const PCERT_EXTENSION extension =
      ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                          certificate->pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  // CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate `names`, which is freed with LocalFree once
  // the search ends.
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                             &size)) {
    return false;
  }
  bool found = false;
  // Only IP entries of the address's own length are compared, so a 4-byte IPv4 address never
  // matches a 16-byte entry; the loop stops at the first match.
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  ::LocalFree(names);
  return found;
}

Error tls_error(std::string_view what, SECURITY_STATUS status) {
  // Gives "tls: <what>: <system text>"; security statuses have the high bit set, so a code the
  // system has no text for falls back to the hexadecimal form.
  return Error{"tls: " + std::string(what) + ": " +
                   system_message(static_cast<std::uint32_t>(status)),
               {}};
}

// Output tokens that Schannel allocated for us.
class OutputToken {
 public:
  // A single token buffer that starts empty; with ISC_REQ_ALLOCATE_MEMORY Schannel fills pvBuffer,
  // and the destructor returns that memory with FreeContextBuffer.
  OutputToken() : buffer_{0, SECBUFFER_TOKEN, nullptr}, desc_{SECBUFFER_VERSION, 1, &buffer_} {}
  // Copies are barred because desc_ points at this object's own buffer_, and the buffer's memory
  // belongs to exactly one owner.
  OutputToken(const OutputToken&) = delete;
  OutputToken& operator=(const OutputToken&) = delete;
  ~OutputToken() {
    if (buffer_.pvBuffer != nullptr) ::FreeContextBuffer(buffer_.pvBuffer);
  }
  SecBufferDesc* desc() { return &desc_; }
  std::string_view bytes() const {
    if (buffer_.pvBuffer == nullptr) return {};
    return {static_cast<const char*>(buffer_.pvBuffer), buffer_.cbBuffer};
  }

 private:
  SecBuffer buffer_;
  SecBufferDesc desc_;
};

// Bytes asked of the transport per receive; a record can arrive over several reads or several
// records in one, and `incoming_` gathers them.
constexpr std::size_t receive_chunk = 16 * 1024;

// A TLS client stream that handshakes lazily on its first read or write; its state is the Schannel
// credentials and context, received ciphertext in `incoming_`, decrypted bytes in `plaintext_`
// with a cursor, and a failure that sticks.
class TlsStream final : public Stream {
 public:
  TlsStream(std::unique_ptr<Stream> transport, std::string server_name)
      : transport_(std::move(transport)), server_name_(windows::to_wide(server_name)) {}

  ~TlsStream() override { release(); }

  // Serves buffered plaintext first, then decrypts from `incoming_`, and reads the transport only
  // when no complete record is held; with 10 plaintext bytes left and a 4-byte `into`, three calls
  // return 4, 4 and 2 before any new decrypt.
  Result<std::size_t> read_some(std::span<char> into, Deadline deadline) override {
    if (auto err = handshake(deadline)) return *err;
    for (;;) {
      if (plaintext_at_ < plaintext_.size()) {
        const std::size_t count = std::min(into.size(), plaintext_.size() - plaintext_at_);
        std::memcpy(into.data(), plaintext_.data() + plaintext_at_, count);
        plaintext_at_ += count;
        return count;
      }
      // After the server's close_notify every read returns 0.
      if (peer_closed_) return std::size_t{0};
      if (!incoming_.empty()) {
        auto decrypted = decrypt(deadline);
        if (!decrypted) return decrypted.error();
        // A record that gives no plaintext, such as a post-handshake message, still returns true
        // and the loop checks again; false falls through to receive more bytes.
        if (decrypted.value()) continue;
      }
      auto got = receive(deadline);
      if (!got) return got.error();
      // A transport end between records is a clean end of stream; one with a partial record
      // pending is an error.
      if (!got.value()) {
        if (incoming_.empty()) return std::size_t{0};
        return Error{"tls: connection closed in the middle of a record", {}};
      }
    }
  }

  MaybeError write_all(std::string_view bytes, Deadline deadline) override {
    if (auto err = handshake(deadline)) return err;
    while (!bytes.empty()) {
      // Each record carries at most cbMaximumMessage bytes, or 16 KiB if that is zero: 40000 bytes
      // with a 16384 maximum go as records of 16384, 16384 and 7232.
      const std::size_t piece = std::min<std::size_t>(
          bytes.size(), sizes_.cbMaximumMessage > 0 ? sizes_.cbMaximumMessage : 16 * 1024);
      // One buffer laid out as header, plaintext and trailer, sized from the stream sizes queried
      // at the end of the handshake; EncryptMessage works on it in place.
      std::string record(sizes_.cbHeader + piece + sizes_.cbTrailer, '\0');
      std::memcpy(record.data() + sizes_.cbHeader, bytes.data(), piece);
      std::array<SecBuffer, 4> buffers{{
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<ULONG>(piece), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + piece},
          {0, SECBUFFER_EMPTY, nullptr},
      }};
      SecBufferDesc desc{SECBUFFER_VERSION, static_cast<ULONG>(buffers.size()), buffers.data()};
      const SECURITY_STATUS status = ::EncryptMessage(&context_, 0, &desc, 0);
      if (status != SEC_E_OK) return tls_error("cannot encrypt", status);
      // Header, data and trailer lie back to back; the trailer may come out shorter.
      const std::size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
      // The caller's deadline applies to the write of each record.
      if (auto err = transport_->write_all(std::string_view(record.data(), total), deadline)) {
        return err;
      }
      bytes.remove_prefix(piece);
    }
    return std::nullopt;
  }

  MaybeError close() override {
    // Drops the context and credentials, then closes the transport; after a finished handshake,
    // later reads and writes fail with the error release() stores.
    release();
    return transport_->close();
  }

 private:
  MaybeError handshake(Deadline deadline) {
    // The steps run once and in order: credentials, handshake, verification, then the stream sizes
    // write_all needs. The first failure is kept in failure_ and returned by every later call
    // without a retry.
    if (done_) return std::nullopt;
    if (failure_) return failure_;
    if (auto err = acquire_credentials()) return failure_ = err;
    if (auto err = negotiate(deadline, false)) return failure_ = err;
    if (auto err = verify_server()) return failure_ = err;
    const SECURITY_STATUS status =
        ::QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return failure_ = tls_error("handshake failed", status);
    done_ = true;
    return std::nullopt;
  }

  // Verification is ours (manual validation), so no system setting can turn it off.
  MaybeError acquire_credentials() {
    // Manual validation leaves the checks to verify_server, no default client certificate is
    // offered, and only strong ciphers are allowed.
    constexpr DWORD flags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry{};
    // Newer Windows speaks TLS 1.3 only with SCH_CREDENTIALS; older ones know only
    // SCHANNEL_CRED.
    TLS_PARAMETERS parameters{};
    // SSL 3, TLS 1.0 and TLS 1.1 are disabled, leaving TLS 1.2 and newer.
    parameters.grbitDisabledProtocols =
        SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SECURITY_STATUS status = ::AcquireCredentialsHandleW(
        nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &modern,
        nullptr, nullptr, &credentials_, &expiry);
    // A system that rejects SCH_CREDENTIALS gets a second try with SCHANNEL_CRED, limited to TLS
    // 1.2.
    if (status != SEC_E_OK) {
      SCHANNEL_CRED classic{};
      classic.dwVersion = SCHANNEL_CRED_VERSION;
      classic.dwFlags = flags;
      classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
      status = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                           SECPKG_CRED_OUTBOUND, nullptr, &classic, nullptr,
                                           nullptr, &credentials_, &expiry);
    }
    if (status != SEC_E_OK) return tls_error("cannot set up", status);
    // Recorded so release() frees the handle only when one was acquired.
    have_credentials_ = true;
    return std::nullopt;
  }

  // Runs InitializeSecurityContext until the handshake is complete: the first call starts
  // it, later ones take what the server sent. `incoming_` holds received bytes not yet taken;
  // what follows the handshake stays there for decrypt().
  MaybeError negotiate(Deadline deadline, bool has_input) {
    // ISC_REQ_ALLOCATE_MEMORY matches OutputToken, ISC_REQ_STREAM asks for the record-stream form
    // used by EncryptMessage and DecryptMessage, and manual validation defers the certificate to
    // verify_server.
    constexpr ULONG wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                             ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                             ISC_REQ_MANUAL_CRED_VALIDATION;
    bool need_more = false;
    for (;;) {
      // Reads more when the last call needed more, or when a context exists and there is neither
      // buffered input nor a repeat of the same input; the first call, with no context, reads
      // nothing and produces the client's opening message.
      if (need_more || (has_context_ && !has_input && incoming_.empty())) {
        auto got = receive(deadline);
        if (!got) return got.error();
        if (!got.value()) return Error{"tls: connection closed during handshake", {}};
        need_more = false;
      }
      has_input = false;
      // The second buffer comes back as SECBUFFER_EXTRA holding the count of trailing bytes in
      // `incoming_` that the call did not use.
      std::array<SecBuffer, 2> inputs{{
          {static_cast<ULONG>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
          {0, SECBUFFER_EMPTY, nullptr},
      }};
      SecBufferDesc input{SECBUFFER_VERSION, static_cast<ULONG>(inputs.size()), inputs.data()};
      OutputToken output;
      ULONG attributes = 0;
      // The first call passes no context and no input; later calls pass context_ in and get it
      // back updated.
      const SECURITY_STATUS status = ::InitializeSecurityContextW(
          &credentials_, has_context_ ? &context_ : nullptr, server_name_.data(), wanted, 0, 0,
          has_context_ ? &input : nullptr, 0, &context_, output.desc(), &attributes, nullptr);
      // Only part of a server message has arrived: receive more and retry with the longer
      // `incoming_`.
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        need_more = true;
        continue;
      }
      const bool first = !has_context_;
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
          status == SEC_I_INCOMPLETE_CREDENTIALS) {
        has_context_ = true;
      }
      // A token from a successful or continuing step goes to the server before the status is acted
      // on; a failed step's token is not sent.
      if (!output.bytes().empty() && !FAILED(status)) {
        if (auto err = transport_->write_all(output.bytes(), deadline)) return err;
      }
      if (FAILED(status)) return tls_error("handshake failed", status);
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        // The server asked for a client certificate: the same input again, without one.
        has_input = true;
        continue;
      }
      // The first call took no input, so `incoming_` is left as it is.
      if (!first) {
        // What the call did not take stays for the next one.
        if (inputs[1].BufferType == SECBUFFER_EXTRA && inputs[1].cbBuffer > 0) {
          // Keeps only the unused tail: with 500 bytes held and 120 extra, the first 380 are
          // erased.
          incoming_.erase(0, incoming_.size() - inputs[1].cbBuffer);
        } else {
          incoming_.clear();
        }
      }
      // On SEC_I_CONTINUE_NEEDED the loop goes round again, feeding leftover bytes at once or else
      // receiving more.
      if (status == SEC_E_OK) return std::nullopt;
    }
  }

  MaybeError verify_server() {
    // Schannel hands over the server's leaf certificate, which is released once the check is done.
    PCCERT_CONTEXT certificate = nullptr;
    const SECURITY_STATUS status =
        ::QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK || certificate == nullptr) {
      return verification_error("the server sent no certificate");
    }
    auto verdict = check_certificate(certificate);
    ::CertFreeCertificateContext(certificate);
    return verdict;
  }

  MaybeError check_certificate(PCCERT_CONTEXT certificate) {
    // Asks the chain engine for server authentication, so a certificate without that usage sets
    // the not-valid-for-usage bit.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The server's intermediates come in the certificate's own store.
    if (!::CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore,
                                   &chain_para, 0, nullptr, &chain)) {
      // The verdict comes from GetLastError, read right after the failed call.
      return verification_error(certificate_problem(::GetLastError()));
    }
    // The chain's own verdict first: some SSL policy implementations (Wine's) let a chain
    // that stops short of any root pass.
    const DWORD trust = chain->TrustStatus.dwErrorStatus & ~tolerated_trust_bits;
    // Decides whether the server name is matched against host names by the SSL policy or against
    // IP entries by names_address.
    const std::optional<std::vector<BYTE>> address = ip_address(server_name_);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // An IP address is matched below against the certificate's IP entries, never its names.
    ssl.fdwChecks = address ? ignore_name_mismatch : 0;
    // The host name given to the policy is the one Schannel was given in negotiate, so both use
    // the same name.
    ssl.pwszServerName = server_name_.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    const BOOL checked =
        ::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict);
    // A policy call that fails outright reports its error through GetLastError, read before the
    // chain is freed, and counts as a policy error.
    const DWORD policy_error = checked ? verdict.dwError : ::GetLastError();
    ::CertFreeCertificateChain(chain);
    // Verdicts are checked in order: the chain's trust status, then the SSL policy, then the IP
    // address match.
    if (trust != 0) return verification_error(trust_problem(trust));
    if (policy_error != 0) return verification_error(certificate_problem(policy_error));
    if (address && !names_address(certificate, *address)) {
      return verification_error(certificate_problem(static_cast<DWORD>(CERT_E_CN_NO_MATCH)));
    }
    return std::nullopt;
  }

  // Decrypts the first record in `incoming_`. True when it gave plaintext or otherwise moved
  // on; false when the record is not complete yet.
  Result<bool> decrypt(Deadline deadline) {
    // One data buffer and three empty ones; on return they describe header, data, trailer and any
    // extra bytes, all pointing into `incoming_`.
    std::array<SecBuffer, 4> buffers{{
        {static_cast<ULONG>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
    }};
    SecBufferDesc desc{SECBUFFER_VERSION, static_cast<ULONG>(buffers.size()), buffers.data()};
    const SECURITY_STATUS status = ::DecryptMessage(&context_, &desc, 0, nullptr);
    // Nothing has been consumed; the caller receives more bytes and tries again.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
      return tls_error("cannot decrypt", status);
    }
    // Decryption works in place: copy the plaintext and the rest out before `incoming_` changes.
    std::string plaintext;
    std::string rest;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
        plaintext.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      } else if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0) {
        rest.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      }
    }
    plaintext_ = std::move(plaintext);
    plaintext_at_ = 0;
    // Bytes after this record become the new `incoming_`; without extra bytes it is emptied.
    incoming_ = std::move(rest);
    if (status == SEC_I_CONTEXT_EXPIRED) {
      peer_closed_ = true;  // the server's close_notify
    } else if (status == SEC_I_RENEGOTIATE) {
      // Post-handshake messages (TLS 1.3 tickets, key updates) go back to the handshake.
      if (auto err = negotiate(deadline, true)) return *err;
    }
    return true;
  }

  // More bytes from the transport into `incoming_`; false when the peer closed it.
  Result<bool> receive(Deadline deadline) {
    // A 16 KiB buffer on the stack for each call; only the bytes received are appended.
    std::array<char, receive_chunk> buffer{};
    auto got = transport_->read_some(buffer, deadline);
    if (!got) return got.error();
    // A zero-byte read is the transport's end of stream.
    if (got.value() == 0) return false;
    incoming_.append(buffer.data(), got.value());
    return true;
  }

  void release() {
    // The flags are cleared afterwards, so a second call, such as from the destructor after
    // close(), frees nothing twice.
    if (has_context_) ::DeleteSecurityContext(&context_);
    if (have_credentials_) ::FreeCredentialsHandle(&credentials_);
    has_context_ = false;
    have_credentials_ = false;
    // Only a finished connection gets the closed-connection failure; a failure stored earlier
    // stays as it was.
    if (done_) {
      done_ = false;
      failure_ = Error{"tls: use of closed connection", {}};
    }
  }

  // Owned by this stream; its deadlines and errors pass through to callers unchanged.
  std::unique_ptr<Stream> transport_;
  std::wstring server_name_;
  CredHandle credentials_{};
  bool have_credentials_ = false;
  CtxtHandle context_{};
  bool has_context_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string incoming_;   // received, not yet decrypted
  std::string plaintext_;  // decrypted, not yet handed out from plaintext_at_ on
  // Index of the first byte in `plaintext_` that read_some has not yet returned.
  std::size_t plaintext_at_ = 0;
  bool done_ = false;
  bool peer_closed_ = false;
  // The first handshake error, returned by every later handshake call; release() also sets it
  // after a finished handshake.
  MaybeError failure_;
};

}  // namespace

// Counts the certificate blocks in sequence from the start. A missing END marker, over 16 MiB of
// text between the markers, base64 that does not decode or is empty, or bytes that are not a
// certificate all end the count, so text with none gives 0 rather than an error.
Result<std::size_t> count_pem_certificates(std::string_view pem) {
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  std::size_t count = 0;
  std::size_t at = 0;
  // Like a PEM reader, it stops at the first block that does not hold a certificate.
  for (;;) {
    const std::size_t start = pem.find(begin, at);
    if (start == std::string_view::npos) break;
    const std::size_t body = start + begin.size();
    const std::size_t stop = pem.find(end, body);
    if (stop == std::string_view::npos || stop - body > 16 * 1024 * 1024) break;
    const std::string_view base64 = pem.substr(body, stop - body);
    // A first call with a null output only reports the decoded size, which sizes `der` for the
    // second.
    DWORD size = 0;
    if (!::CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()),
                                CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr) ||
        size == 0) {
      break;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()),
                                CRYPT_STRING_BASE64, der.data(), &size, nullptr, nullptr)) {
      break;
    }
    PCCERT_CONTEXT certificate = ::CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size);
    if (certificate == nullptr) break;
    ::CertFreeCertificateContext(certificate);
    ++count;
    // The search resumes after the END marker, so any text between blocks is skipped.
    at = stop + end.size();
  }
  return count;
}

MaybeError check_system_roots() {
  // Only checks that the ROOT system store opens; its contents are not examined.
  const HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) {
    return windows::system_error("cannot open the system's root certificates", ::GetLastError());
  }
  ::CertCloseStore(store, 0);
  return std::nullopt;
}

// No I/O happens here; the handshake runs on the first read or write, under that call's deadline.
std::unique_ptr<Stream> tls_client(std::unique_ptr<Stream> transport, std::string server_name) {
  return std::make_unique<TlsStream>(std::move(transport), std::move(server_name));
}

}  // namespace platform
