// Report lines to standard output: each one whole, in one write, with no buffer of ours.
#pragma once

#include <string_view>

namespace report {

// Writes the text as it stands; a failed write is not reported.
void print(std::string_view text);

// Writes the text followed by one line feed, in one write.
void print_line(std::string_view text);

}  // namespace report
