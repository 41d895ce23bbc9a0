#include "backends/common/backend.h"

#include "base/log.h"

namespace orvanta {

MouseButton MouseButtonOf(int64_t browser_button) {
  switch (browser_button) {
    case 1:
      return MouseButton::kMiddle;
    case 2:
      return MouseButton::kRight;
    default:
      return MouseButton::kLeft;
  }
}

// Key and code come from the page: escaped so they cannot split the line.
void LogUnknownKey(const KeyMessage& msg) {
  LogLine("Unknown key: " + BrowserTextForLog(msg.key) + " (code: " + BrowserTextForLog(msg.code) + ")");
}

}  // namespace orvanta
