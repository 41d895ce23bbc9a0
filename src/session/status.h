// Status reporting to the browser: the process-wide SystemMonitor, the
// per-session senders for system events and local activity, and the statistics
// task that sends input_stats on a ticker. SystemMonitor is one per process,
// without state, started and stopped by every session from its own thread. A
// StatsSender belongs to one session: the session thread starts and stops it;
// its own thread does the writing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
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

  // This platform has no events to watch: logs that and neither keeps nor
  // calls the callback.
  void Start(EventCallback callback);
  void Stop() {}
};

// The period of the input statistics.
inline constexpr std::chrono::milliseconds kStatsPeriod{10000};

// Sends the hello. A failed write is ignored.
void sendHello(MessageWriter& writer, const std::string& server_key);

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
