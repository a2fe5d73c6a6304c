// TLS for the PostgreSQL client from the OS's library (OpenSSL on POSIX, Schannel on
// Windows): always with full verification against the system's trusted roots.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net.hpp"
#include "platform/result.hpp"

namespace platform {

// How many PEM certificates `pem` holds, read from the start until one can't be loaded; zero
// means no usable certificate. The error is only for the library failing as such.
Result<std::size_t> count_pem_certificates(std::string_view pem);

// Checks that the system's trusted roots can be loaded; the error is the OS's message.
MaybeError check_system_roots();

// TLS over `transport`, verifying that the server's chain leads to a system root and that
// its certificate names `server_name` (also sent as SNI when it is a name). The handshake
// runs on the first write, so its failure is that write's error.
std::unique_ptr<Stream> tls_client(std::unique_ptr<Stream> transport, std::string server_name);

}  // namespace platform
