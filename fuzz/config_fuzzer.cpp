// Fuzz target: the connection settings reader (URL or keyword/value text, the environment,
// the password, service and root certificate files, all arbitrary) and the password hiding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pg/config.hpp"

namespace {

std::string_view next_part(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

}  // namespace

// The input is the setting, a NUL, the environment as NAME=value lines, a NUL, then the text
// that every file holds; without that last part no file exists.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view connStr = next_part(rest);
  std::string_view env_text = next_part(rest);
  const bool has_files = !rest.empty();
  const std::string files(rest);

  std::map<std::string, std::string, std::less<>> env;
  while (!env_text.empty()) {
    const std::size_t end = env_text.find('\n');
    const std::string_view line = env_text.substr(0, end);
    env_text = end == std::string_view::npos ? std::string_view() : env_text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      env.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
  }

  pg::ConfigSources sources;
  sources.env = [&env](std::string_view name) -> std::optional<std::string> {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  sources.read_file = [&](const std::string& path) -> platform::Result<std::string> {
    if (!has_files) return platform::Error{"open " + path + ": no such file or directory", {}};
    return files;
  };
  sources.file_exists = [&](const std::string&) { return has_files; };
  sources.system_roots = []() -> platform::MaybeError { return std::nullopt; };
  sources.defaults.passfile = "/home/fuzzer/.pgpass";
  sources.defaults.servicefile = "/home/fuzzer/.pg_service.conf";
  sources.defaults.rootcert = "/home/fuzzer/.postgresql/root.crt";
  sources.os_user = [] { return std::string("fuzzer"); };

  (void)pg::parse_config(connStr, sources);
  (void)pg::hide_password(connStr);
  return 0;
}
