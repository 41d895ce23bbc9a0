// The WebSocket side of a browser connection: the opening handshake's answer
// and the connection of one session (the Beast stream over the accepted
// socket, its read loop into the session's ReadAheadQueue, its queue of
// outgoing messages with one write in flight, and its close). Every stream
// operation runs on the socket's executor (a strand of the shared I/O
// context); the session's Send, StartReading and Close may be called from any
// thread and only post to it. This and the HTTP reader are the only files
// that include Beast.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

#include "session/session_context.h"

namespace orvanta {

// Answers an upgrade request that the handshake checks have accepted (its
// Sec-WebSocket-Key is `key`) with 101 Switching Protocols, then starts the
// session. On the socket's executor; returns at once. A failed answer logs
// "WebSocket upgrade failed: %v" and closes the socket.
void AcceptWebSocket(boost::asio::ip::tcp::socket socket, const std::string& key,
                     std::shared_ptr<const SessionContext> ctx);

}  // namespace orvanta
