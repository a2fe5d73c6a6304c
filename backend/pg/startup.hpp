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
platform::Result<std::unique_ptr<Session>> start_session(const Config& config,
                                                         const platform::Address& address);

// The same over a stream that is already connected: everything after the TCP connection.
platform::Result<std::unique_ptr<Session>> log_in(std::unique_ptr<platform::Stream> stream,
                                                  const Config& config);

}  // namespace pg
