// SessionContext is everything a browser session shares with the rest of the
// process: start-up builds one and never changes it, and every session (on
// its own thread) reads it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvanta {

class InputHandler;
class SystemMonitor;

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

}  // namespace orvanta
