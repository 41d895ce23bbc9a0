// The browser endpoint's listener: a tcp::acceptor on the loopback address
// (bound here, or the listening socket a service manager passed) and the
// accept loop, which hands every connection to the HTTP side. All connections
// share one I/O context, run by the thread that calls Serve; each session adds
// only its own session and statistics threads.
#pragma once

#include <cstdint>
#include <string>

#include "session/session_context.h"

namespace orvanta {

// A TCP port number: 0 (any free port) to 65535.
bool IsValidPort(int64_t port);

// Serves HTTP on `address`:`port` until the process ends. Returns false with
// the error text in *err when the address cannot be served (bad port, port in
// use, address not available) or accepting fails for good. A `listen_fd` of
// -1 binds a new socket; any other value is an already listening socket to
// serve instead.
bool Serve(const std::string& address, int port, const SessionContext& context, std::string* err, int listen_fd = -1);

}  // namespace orvanta
