// A browser session after its upgrade: the greeting, the status reporting,
// the message loop and the dispatch of each message, and the teardown. It
// runs on a thread of its own, the session thread, which reads the
// session's messages and makes every tool run of the session; its waits run
// the connection's I/O meanwhile (base/blocking_wait.h), so nothing the
// session does delays a write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backends/common/held_keys.h"
#include "session/message_writer.h"
#include "session/queued_message.h"
#include "session/session_context.h"

namespace orvanta {

class StatsSender;

// What a session needs of its connection (the WebSocket connection, or a
// test's stand-in). Send and Close may be called from any thread; Next and
// the counters from the session thread only.
class SessionConnection : public MessageWriter {
 public:
  // The next message to handle, waited for on the session thread, which
  // meanwhile makes the connection's writes. By default the message is read
  // here, so nothing is read while the previous one is handled; with
  // --coalesce-moves messages are read ahead during the handling and stale
  // pointer moves skipped (ReadAheadQueue). Calling Next again means the
  // previous message's handling has ended. False once reading has failed
  // and every message read before has been returned; *failure says why.
  virtual bool Next(QueuedMessage* out, std::string* failure) = 0;

  // Pointer moves skipped and wheel steps merged by reading ahead so far.
  virtual uint64_t SkippedMoves() { return 0; }
  virtual uint64_t MergedWheelSteps() { return 0; }

  // Ends the connection (step 15); queued writes that have not been made are
  // dropped. Called once, last.
  virtual void Close() = 0;
};

// Holds steps 10 to 15 of a session and runs them when destroyed, however the
// session ends, a throw included: the keys the session still holds released,
// "Browser disconnected: %v" with the reason,
// scheduleExit, the statistics task stopped, local-activity detection and the
// system monitor stopped (those that were started), the connection closed.
// One per session, on the session thread.
class SessionTeardown {
 public:
  SessionTeardown(const SessionContext& ctx, std::shared_ptr<SessionConnection> conn);
  ~SessionTeardown();
  SessionTeardown(const SessionTeardown&) = delete;
  SessionTeardown& operator=(const SessionTeardown&) = delete;

  // Why the session ended; until set, an unexpected end is assumed.
  void SetReason(std::string reason) { reason_ = std::move(reason); }
  // The ids the system monitor and the input handler gave this session's
  // callbacks: the teardown removes those, and no other session's.
  void MonitorStarted(uint64_t id) {
    monitor_started_ = true;
    monitor_id_ = id;
  }
  void LocalActivityStarted(uint64_t id) {
    local_activity_started_ = true;
    local_activity_id_ = id;
  }
  void StatsStarted(std::unique_ptr<StatsSender> stats);
  // What the session's key messages left pressed, released at the end.
  HeldKeys& Keys() { return held_keys_; }

 private:
  const SessionContext& ctx_;
  std::shared_ptr<SessionConnection> conn_;
  std::string reason_ = "the session ended unexpectedly";
  bool monitor_started_ = false;
  bool local_activity_started_ = false;
  uint64_t monitor_id_ = 0;
  uint64_t local_activity_id_ = 0;
  std::unique_ptr<StatsSender> stats_;
  HeldKeys held_keys_;
};

// Steps 2 to 15 on the calling thread; returns once the session has ended
// and its teardown has run. Exceptions from what it calls pass through, after
// the teardown.
void RunSession(const std::shared_ptr<SessionConnection>& conn, const SessionContext& ctx);

// Handles one message: "Parse error: %v" for one that did not decode, else
// the dispatch on its type to the InputHandler; returns once every tool run
// the message made has ended. Nothing a message does ends the session:
// failures are logged here. `held_keys` is the session's record of the keys
// it holds pressed. On the session thread, one message at a time.
void HandleMessage(const SessionContext& ctx, const QueuedMessage& m, HeldKeys& held_keys);

// Runs `serve` (a session's whole life on its connection) on a new session
// thread, which catches at its top. False, with the reason in *err, when no
// thread can be started.
bool StartSessionThread(std::function<void()> serve, std::string* err);

}  // namespace orvanta
