// The lines of a settings file's text, split at line feeds; a last line without one counts.
#pragma once

#include <string_view>

namespace pg {

class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  // The next line, without its line feed; false once the text is used up.
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

}  // namespace pg
