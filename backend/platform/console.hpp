// The process's standard streams and its ending.
#pragma once

#include <string_view>

namespace platform {

// Run first in main: makes sure the standard streams are open (so no socket can take their
// place) and that writing to a closed pipe fails quietly instead of killing the process.
void prepare_process();

// Each call hands the whole text to the OS in one write request; the outcome is deliberately
// not reported, since a failed report line must never change the run.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Ends the process at once: no destructors, no flushing, no clean-up of our own.
[[noreturn]] void exit_now(int status);

}  // namespace platform
