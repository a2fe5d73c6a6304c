// Password file lookup: '*' matches anything in the first four fields, a backslash takes the
// next character literally, blank lines and '#' comments are skipped, the first match wins.
#include "pg/config_passfile.hpp"

#include <array>

#include "pg/lines.hpp"

namespace pg {

namespace {

struct Field {
  std::string text;      // unescaped
  bool wildcard = false;  // written as a bare '*' (an escaped "\*" is a literal star)
};

// Splits one line into its four key fields and the password, which is the rest of the line.
std::optional<std::array<Field, 5>> split_line(std::string_view line) {
  std::array<Field, 5> fields;
  std::size_t index = 0;
  std::size_t field_start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields[index].text.push_back(line[++i]);
    } else if (c == ':' && index < 4) {
      fields[index].wildcard = line.substr(field_start, i - field_start) == "*";
      ++index;
      field_start = i + 1;
    } else {
      fields[index].text.push_back(c);
    }
  }
  if (index < 4) return std::nullopt;
  return fields;
}

bool field_matches(const Field& field, std::string_view value) {
  return field.wildcard || field.text == value;
}

}  // namespace

std::optional<std::string> find_passfile_password(std::string_view contents,
                                                  const PassfileKey& key) {
  Lines lines(contents);
  std::string_view line;
  while (lines.next(line)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    auto fields = split_line(line);
    if (!fields) continue;
    const auto& f = *fields;
    if (field_matches(f[0], key.host) && field_matches(f[1], key.port) &&
        field_matches(f[2], key.database) && field_matches(f[3], key.user)) {
      return f[4].text;
    }
  }
  return std::nullopt;
}

}  // namespace pg
