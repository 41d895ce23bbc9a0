// A browser session after its upgrade (steps 2 to 15): the greeting, the
// status reporting, the message loop over the connection's read-ahead queue
// and the teardown. StartSession runs it on a thread of its own, the session
// thread, which makes every tool run of the session; the connection's reads
// and writes stay on its I/O executor, so nothing the session does delays a
// write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "input/held_keys.h"
#include "session/message_writer.h"
#include "session/read_ahead_queue.h"
#include "session/session_context.h"

namespace orvanta {

class StatsSender;

// What a session needs of its connection (the WebSocket connection, or a
// test's stand-in). Send, StartReading and Close may be called from any
// thread.
class SessionConnection : public MessageWriter {
 public:
  // Starts the read loop: messages go into `queue` until a read fails, which
  // is reported to it with Fail. The queue's policy decides when the next
  // read starts. Called once.
  virtual void StartReading(std::shared_ptr<ReadAheadQueue> queue) = 0;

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
  HeldKeys& heldKeys() { return held_keys_; }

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

// Runs RunSession on a new session thread, which catches at its top. When no
// thread can be started the session ends at once, its teardown run here.
void StartSession(std::shared_ptr<SessionConnection> conn,
                  std::shared_ptr<const SessionContext> ctx);

}  // namespace orvanta
