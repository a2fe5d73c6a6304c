// Service file reader: the whole file is checked, so a broken line anywhere is reported even
// when the named service lies before it.
#include "pg/config_service.hpp"

#include <set>

#include "pg/lines.hpp"

namespace pg {

namespace {

// '\r' counts as blank, so lines ending in CRLF trim cleanly.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Numbers are 1-based and count every line, blank and comment lines included.
platform::Error line_error(std::size_t number, std::string_view reason) {
  return platform::Error{"line " + std::to_string(number) + ": " + std::string(reason), {}};
}

}  // namespace

// Sections come back in file order, with repeated section names and keys kept as written; the
// first bad line ends the parse.
platform::Result<std::vector<ServiceSection>> parse_service_file(std::string_view contents) {
  std::vector<ServiceSection> sections;
  std::size_t number = 0;
  Lines lines(contents);
  std::string_view raw;
  while (lines.next(raw)) {
    ++number;

    // A NUL would cut a value short in the start-up message.
    if (raw.find('\0') != std::string_view::npos) return line_error(number, "NUL byte");
    std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;

    if (line.front() == '[') {
      // A lone "[" fails here, since its last character is not ']', so the substr below always has
      // at least two characters to strip.
      if (line.back() != ']') return line_error(number, "section head without \"]\"");
      std::string_view name = line.substr(1, line.size() - 2);
      if (name.empty()) return line_error(number, "section without a name");
      sections.push_back({std::string(name), {}});
      continue;
    }
    if (sections.empty()) return line_error(number, "setting before the first section");
    // The split is at the first '=', so a value may itself hold '=' or be empty.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return line_error(number, "no \"=\" in setting");
    std::string_view key = trimmed(line.substr(0, equals));
    if (key.empty()) return line_error(number, "setting without a name");
    sections.back().settings.emplace_back(std::string(key),
                                          std::string(trimmed(line.substr(equals + 1))));
  }
  return sections;
}

// The first section with the name wins, and within it the first value of each key, so "host=a"
// then "host=b" gives a. A matching section without settings gives an empty list, not nothing.
std::optional<std::vector<std::pair<std::string, std::string>>> find_service(
    const std::vector<ServiceSection>& sections, std::string_view name) {
  for (const auto& section : sections) {
    if (section.name != name) continue;
    std::vector<std::pair<std::string, std::string>> settings;
    std::set<std::string, std::less<>> seen;
    for (const auto& [key, value] : section.settings) {
      if (seen.insert(key).second) settings.emplace_back(key, value);
    }
    return settings;
  }
  return std::nullopt;
}

}  // namespace pg
