// An accepted connection until it becomes a WebSocket session: it refuses a
// client of another user at once (403, before reading anything), reads HTTP
// requests (heads up to 64 KiB), redirects non-canonical paths, answers
// refused upgrades with their HTTP error and keeps the connection for another
// request when the client asks, and hands an accepted upgrade to the WebSocket
// side. Everything runs asynchronously on the socket's executor (a strand of
// the shared I/O context), so waiting connections hold no thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "session/pending_handshakes.h"
#include "session/session_context.h"

namespace orvanta {

// Largest request head (request line and header fields) accepted; a larger
// one is answered 431, logged, and the connection closed. A browser sends
// every cookie of 127.0.0.1 with its upgrade.
inline constexpr std::uint32_t kMaxRequestHeadBytes = 64 << 10;

// Serves `socket` until it is upgraded or closed. The connection counts in
// `pending` until then. Returns at once.
void ServeHttpConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const SessionContext> ctx,
                         std::shared_ptr<PendingHandshakes> pending);

}  // namespace orvanta
