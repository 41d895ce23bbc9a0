// The WebSocket side of a browser connection: the opening handshake's answer
// and the connection of one session (the Beast stream over the accepted
// socket, its reads, its queue of outgoing messages with one write in flight,
// and its close). An accepted upgrade moves its socket from the shared I/O
// context to an I/O context of the session's own, run by the session thread
// alone: the 101 answer and every stream operation happen there. The
// session's Send and Close may be called from any thread and only post to it.
// This and the HTTP reader are the only files that include Beast.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "session/pending_approval.h"
#include "session/session_context.h"

namespace orvanta {

// Starts the session thread of an upgrade request that the handshake checks
// have accepted (its Sec-WebSocket-Key is `key`; nothing past the request has
// been read from `socket`), which answers with 101 Switching Protocols and
// runs the session. On the socket's executor; returns at once. A failed
// answer logs "WebSocket upgrade failed: %v" and closes the socket.
// With `approval`, the person at the desktop is being asked about the
// connection's origin: until the verdict the session sends nothing (no
// hello) and drops every message it reads; a refusal closes it with 1008
// and the verdict's reason.
void AcceptWebSocket(boost::asio::ip::tcp::socket socket, const std::string& key,
                     std::shared_ptr<const SessionContext> ctx, std::shared_ptr<PendingApproval> approval = nullptr);

}  // namespace orvanta
