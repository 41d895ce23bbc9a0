// SystemMonitor is the platform event monitor: one per process, without state,
// started and stopped by every session. This platform has no events to watch,
// so Start only logs and never calls the callback.
#pragma once

#include <functional>
#include <string>

namespace orvanta {

class SystemMonitor {
 public:
  using EventCallback = std::function<void(const std::string& event, const std::string& message)>;
  SystemMonitor() = default;
  SystemMonitor(const SystemMonitor&) = delete;
  SystemMonitor& operator=(const SystemMonitor&) = delete;

  void Start(EventCallback callback);
  void Stop() {}
};

}  // namespace orvanta
