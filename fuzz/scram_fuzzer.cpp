// Fuzz target: the SCRAM-SHA-256 client given arbitrary server-first and server-final
// messages, as a hostile server could send them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pg/scram.hpp"

namespace {

// PBKDF2 runs as many rounds as the server asks for; past a few thousand an input only costs
// time, so such inputs are skipped. The client reads the count from the third attribute,
// which, when it gets that far, is the first one to start with "i=" after a comma.
bool asks_many_iterations(std::string_view server_first) {
  const std::size_t at = server_first.find(",i=");
  if (at == std::string_view::npos) return false;
  std::uint64_t count = 0;
  for (const char c : server_first.substr(at + 3)) {
    if (c < '0' || c > '9') break;
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
    if (count > 16384) return true;
  }
  return false;
}

}  // namespace

// The input is the server-first message, a NUL, then the server-final message. The client's
// nonce and user are those of RFC 7677's example exchange, so its messages make good seeds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view server_first = input.substr(0, nul);
  const std::string_view server_final =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  if (asks_many_iterations(server_first)) return 0;

  pg::ScramClient client("pencil", "rOprNGfwEbeRWgbNEkqO", "user");
  (void)client.client_first_message();
  // Before the client-final message the server-final one must be refused.
  (void)client.verify_server_final(server_final);
  if (auto final_message = client.client_final_message(server_first)) {
    (void)client.verify_server_final(server_final);
  }
  return 0;
}
