// Fuzz target: the connection service file reader on an arbitrary file, then the look-up of
// its first section and of a fixed name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pg/config_service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  auto sections = pg::parse_service_file(contents);
  if (!sections) return 0;
  if (!sections.value().empty()) {
    (void)pg::find_service(sections.value(), sections.value().front().name);
  }
  (void)pg::find_service(sections.value(), "quillmarrow");
  return 0;
}
