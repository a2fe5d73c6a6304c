// SCRAM-SHA-256 client side as PostgreSQL uses it (RFC 5802, RFC 7677), without channel
// binding: client-first -> server-first -> client-final -> server-final, no I/O.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace pg {

class ScramClient {
 public:
  // `client_nonce` must be printable ASCII without commas; tests pass a fixed one.
  // `scram_user` stays empty for PostgreSQL, which ignores it; a name lets tests replay the
  // RFC's published exchanges, whose user name is part of the signed AuthMessage.
  ScramClient(std::string password, std::string client_nonce, std::string scram_user = {});
  // The normal constructor: a fresh nonce from the OS's secure generator.
  static platform::Result<ScramClient> with_random_nonce(std::string password);

  // "n,,n=,r=<nonce>": PostgreSQL takes the user from the start-up message, not from here.
  std::string client_first_message() const;

  // Checks the server-first message (the nonce must extend ours; salt and iteration count
  // must be sane) and answers with "c=biws,r=<nonce>,p=<proof>".
  platform::Result<std::string> client_final_message(std::string_view server_first);

  // Checks the server's signature ("v=...") against the one we expect; a mismatch or an
  // "e=..." answer is an error.
  platform::MaybeError verify_server_final(std::string_view server_final) const;

 private:
  std::string password_;
  std::string client_nonce_;
  std::string client_first_bare_;
  std::string expected_server_signature_;
};

}  // namespace pg
