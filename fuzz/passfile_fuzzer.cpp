// Fuzz target: the password file reader, with the file and the looked-up key both arbitrary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pg/config_passfile.hpp"

// The input is host, port, database and user on one line each, a NUL, then the file's text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::string_view key_text = input.substr(0, nul);
  const std::string_view contents = input.substr(nul + 1);

  std::string_view parts[4];
  for (std::string_view& part : parts) {
    const std::size_t end = key_text.find('\n');
    part = key_text.substr(0, end);
    key_text = end == std::string_view::npos ? std::string_view() : key_text.substr(end + 1);
  }
  (void)pg::find_passfile_password(contents, pg::PassfileKey{parts[0], parts[1], parts[2], parts[3]});
  return 0;
}
