// SessionContext is everything a browser session shares with the rest of the
// process: start-up builds one and never changes it, and every session (on
// its own thread) reads it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace orvanta {

class InputHandler;
class OriginGate;
class SystemMonitor;

struct SessionContext {
  InputHandler* input = nullptr;
  SystemMonitor* monitor = nullptr;
  std::string serverKey;                    // empty: the hello carries none
  std::function<void()> cancelPendingExit;  // called after each upgrade
  std::function<void()> scheduleExit;       // called after each message loop
  // Called once per session, after the hello and before its first message
  // is handled: what injection sets up only once a page is there.
  std::function<void()> pageConnected;
  // Which browser origins may connect (a handshake without an Origin header
  // always may). None: every origin, for tests that check no origin.
  std::shared_ptr<OriginGate> origins;
  // Read ahead of the handling and skip each pointer move that is directly
  // followed by another queued move.
  bool coalesceMoves = false;
};

}  // namespace orvanta
