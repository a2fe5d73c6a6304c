// The fatal ending: one log entry on standard error, then exit status 1 at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace report {

// "YYYY/MM/DD HH:MM:SS message", plus a line feed unless the message already ends in one.
// `local_seconds` is the instant already shifted into the local zone's wall clock.
std::string fatal_entry(std::int64_t local_seconds, std::string_view message);

// Reads the clock once, writes the entry in one write and ends the process with status 1;
// nothing else of ours runs after it (no close of the connection).
[[noreturn]] void fatal(const platform::Error& error);

}  // namespace report
