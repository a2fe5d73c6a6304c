// Report lines to standard output, each handed to the OS whole, in one write.
#include "report/output.hpp"

#include <string>

#include "platform/console.hpp"

namespace report {

void print(std::string_view text) { platform::write_stdout(text); }

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  platform::write_stdout(line);
}

}  // namespace report
