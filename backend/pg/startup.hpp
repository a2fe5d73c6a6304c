// One connection attempt at one address: TCP, start-up message, authentication, and the
// server's reports up to ReadyForQuery (PostgreSQL docs, "Start-up").
#pragma once

#include <memory>

#include "pg/config.hpp"
#include "pg/session.hpp"
#include "platform/net.hpp"
#include "platform/result.hpp"

namespace pg {

// The session, idle; or the error "<stage>: <cause>" (a stage alone for some), with the
// server's SQLSTATE kept when a server error caused it. A failed attempt leaves no socket open.
// The connect time-out, when set, bounds the whole attempt. `wanted` is checked once logged in
// ("ValidateConnect failed" when the server is not of that kind).
platform::Result<std::unique_ptr<Session>> start_session(const Config& config,
                                                         const platform::Address& address,
                                                         TargetSessionAttrs wanted);

// The start-up and log-in over a stream that is already connected (and secured, when asked).
platform::Result<std::unique_ptr<Session>> log_in(std::unique_ptr<platform::Stream> stream,
                                                  const Config& config,
                                                  platform::Deadline deadline = std::nullopt);

}  // namespace pg
