// Status reporting to the browser: the process-wide SystemMonitor, the
// per-session senders for system events and local activity, and the statistics
// task that sends input_stats on a ticker. SystemMonitor is one per process:
// every session starts and stops it from its own thread, and the event sources
// report to it from theirs. A StatsSender belongs to one session: the session
// thread starts and stops it; its own thread does the writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "session/message_writer.h"
#include "session/ticker.h"

namespace orvanta {

class InputHandler;

class SystemMonitor {
 public:
  using EventCallback = std::function<void(const std::string& event, const std::string& message)>;
  SystemMonitor() = default;
  SystemMonitor(const SystemMonitor&) = delete;
  SystemMonitor& operator=(const SystemMonitor&) = delete;

  // At start-up, before any session: system events are watched (the
  // sources report through Report). Without it nothing is watched.
  void SetWatching() { watching_ = true; }

  // Adds a session's callback and logs what is watched; the id removes it
  // again. Without watching the callback is never called.
  uint64_t Start(EventCallback callback);
  void Stop(uint64_t id);

  // One system event for every started session, on the caller's thread.
  void Report(const std::string& event, const std::string& message);

 private:
  bool watching_ = false;
  std::mutex mutex_;
  uint64_t next_id_ = 1;                         // guarded by mutex_
  std::map<uint64_t, EventCallback> callbacks_;  // guarded by mutex_
};

// The period of the input statistics.
inline constexpr std::chrono::milliseconds kStatsPeriod{10000};

// Sends the hello. A failed write is ignored.
void SendHello(MessageWriter& writer, const std::string& server_key);

// Sends a system message; logs "Failed to send system event: %v" when its
// write fails.
void sendSystemEvent(MessageWriter& writer, const std::string& event, const std::string& message);

// Sends a local_activity message; a failed write is ignored.
void sendLocalActivity(MessageWriter& writer);

// runStatsSender on a thread of its own: on every tick of a ticker with
// `period` it reads the InputHandler's counters and sends input_stats with
// them as they stand at the tick. Sending never waits for the connection, so
// the rhythm holds whatever the session is doing; failed writes are ignored.
// Stop (also run by the destructor) stops the ticker and joins the thread, so
// once it returns no message of this task is begun.
class StatsSender {
 public:
  StatsSender(std::shared_ptr<MessageWriter> writer, const InputHandler& input,
              std::chrono::steady_clock::duration period = kStatsPeriod);
  ~StatsSender();
  StatsSender(const StatsSender&) = delete;
  StatsSender& operator=(const StatsSender&) = delete;

  // Starts the ticker and the thread. False with the error in *err when the
  // thread cannot be created.
  bool Start(std::string* err);
  void Stop();

 private:
  void runStatsSender();

  std::shared_ptr<MessageWriter> writer_;
  const InputHandler& input_;
  std::chrono::steady_clock::duration period_;
  std::unique_ptr<Ticker> ticker_;
  std::thread thread_;
};

}  // namespace orvanta
