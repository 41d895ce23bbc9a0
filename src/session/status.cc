#include "session/status.h"

#include "base/log.h"

namespace orvanta {

void SystemMonitor::Start(EventCallback) {
  LogLine("System monitor: no platform-specific events to monitor");
}

}  // namespace orvanta
