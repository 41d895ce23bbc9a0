/*
 * Registers session callbacks for system events and fans each event out to them, encodes the small
 * status messages, and runs the statistics loop. SystemMonitor keeps its callbacks in a map under
 * one mutex, and Report walks a copy of it. StatsSender pairs a ticker with a thread: Start
 * creates both, the loop sends once per tick, and Stop ends the loop through the ticker.
 */
#include "session/status.h"

#include <system_error>
#include <vector>

#include "base/log.h"
#include "input/input_handler.h"
#include "session/outbound.h"

namespace orvanta {

uint64_t SystemMonitor::Start(EventCallback callback) {
  // Read without the lock, so SetWatching must have run before other threads call Start.
  LogLine(watching_ ? "System monitor: watching screen size, session lock and sleep"
                    : "System monitor: no platform-specific events to monitor");
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t id = next_id_++;
  // An id is handed out even when nothing is stored; Stop on it then erases nothing.
  if (watching_ && callback) callbacks_.emplace(id, std::move(callback));
  return id;
}

void SystemMonitor::Stop(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(id);
}

void SystemMonitor::Report(const std::string& event, const std::string& message) {
  // Callbacks run from a copy, outside the lock, so one may itself call Start or Stop without
  // deadlock. A Stop that comes after the copy does not hold back this event's call.
  std::vector<EventCallback> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, callback] : callbacks_) callbacks.push_back(callback);
  }
  for (const auto& callback : callbacks) callback(event, message);
}

void SendHello(MessageWriter& writer, const std::string& server_key) { writer.Send(EncodeHello(server_key)); }

void sendSystemEvent(MessageWriter& writer, const std::string& event, const std::string& message) {
  writer.Send(EncodeSystemEvent(event, message), [](const std::string& err) {
    if (!err.empty()) Logf("Failed to send system event: %s", err.c_str());
  });
}

void sendLocalActivity(MessageWriter& writer) { writer.Send(EncodeLocalActivity()); }

StatsSender::StatsSender(std::shared_ptr<MessageWriter> writer, const InputHandler& input,
                         std::chrono::steady_clock::duration period)
    : writer_(std::move(writer)), input_(input), period_(period) {}

StatsSender::~StatsSender() { Stop(); }

bool StatsSender::Start(std::string* err) {
  // The ticker must exist before the thread, whose loop uses it at once.
  ticker_ = std::make_unique<Ticker>(period_);
  try {
    thread_ = std::thread([this] { runStatsSender(); });
  } catch (const std::system_error& e) {
    *err = e.what();
    return false;
  }
  return true;
}

void StatsSender::Stop() {
  // Stopping the ticker comes first because it is what ends the loop; join would otherwise wait
  // forever. Without a Start, or on a second call, both checks make this harmless.
  if (ticker_) ticker_->Stop();
  if (thread_.joinable()) thread_.join();
}

void StatsSender::runStatsSender() {
  while (ticker_->Wait()) {
    if (ticker_->Stopped()) break;  // stopped while the tick was delivered
    // A failed write is ignored.
    writer_->Send(EncodeInputStats(input_.errorCount.load(), input_.keyCount.load(), input_.mouseCount.load()));
  }
}

}  // namespace orvanta
