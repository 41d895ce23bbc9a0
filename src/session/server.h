// The browser endpoint: an HTTP server on the loopback address that runs every
// connection on a thread of its own and upgrades it to a WebSocket session
// (handleSession). Everything a session shares with the rest of the process
// arrives in one SessionContext that start-up builds and never changes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "input/input_handler.h"
#include "session/status.h"

namespace orvanta {

struct SessionContext {
  InputHandler* input = nullptr;
  SystemMonitor* monitor = nullptr;
  std::string serverKey;                     // empty: the hello carries none
  std::function<void()> cancelPendingExit;   // called after each upgrade
  std::function<void()> scheduleExit;        // called after each message loop
  // Browser origins allowed to connect. Empty: any origin is accepted.
  // A handshake without an Origin header is always accepted.
  std::vector<std::string> allowedOrigins;
  // Read ahead of the handling and skip each pointer move that is directly
  // followed by another queued move.
  bool coalesceMoves = false;
};

// Serves HTTP on `address`:`port` until the process ends. Returns false with
// the error text in *err when the address cannot be served (bad port, port in
// use, address not available). A `listen_fd` of -1 binds a new socket; any
// other value is an already listening socket to serve instead.
bool Serve(const std::string& address, int port, const SessionContext& context,
           std::string* err, int listen_fd = -1);

}  // namespace orvanta
