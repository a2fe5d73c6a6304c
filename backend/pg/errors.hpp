// The client's error texts that reach the user, each built in one place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pg/messages.hpp"
#include "platform/result.hpp"

namespace pg {

// "<severity>: <message> (SQLSTATE <code>)", keeping the code for callers that must act on it.
platform::Error server_error(const ServerError& error);

// A FATAL error ends the session; the severity may arrive in any case.
bool is_fatal(const ServerError& error);

// A single-row read of a result without rows.
platform::Error no_rows();

// "can't scan into dest[<index>] (col: <name>): <cause>", or without the column part for a
// column the server could not name ("?column?").
platform::Error read_error(std::size_t index, std::string_view column, const platform::Error& cause);

// One failed attempt: "<address> (<host>): <stage>: <cause>".
platform::Error attempt_error(std::string_view address, std::string_view host,
                              const platform::Error& stage_and_cause);

// "failed to connect to `user=<u> database=<d>`:" then the cause: after a blank when it is one
// line, else on lines of their own, each indented by a tab.
platform::Error connect_error(std::string_view user, std::string_view database,
                              const platform::Error& cause);

// The attempts' texts in the order tried, one per line; the SQLSTATE of the last one is kept.
platform::Error joined_attempts(const std::vector<platform::Error>& attempts);

}  // namespace pg
