#include "input/input_handler.h"

#include "base/log.h"

namespace orvanta {

bool InputHandler::inject(const char* tool, const std::vector<std::string>& args) {
  bool ok = runner_.Run(tool, args);
  if (!ok) errorCount.fetch_add(1, std::memory_order_relaxed);
  return ok;
}

bool InputHandler::injectVirtual(InjectResult result) {
  if (result == InjectResult::kOk) return true;
  errorCount.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void InputHandler::StartLocalActivityDetection(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> lock(activity_mutex_);
    onLocalActivity = std::move(callback);
  }
  // Nothing watches the desktop yet; the callback is kept for when it does.
  if (displayServer == displayWayland) {
    LogLine("Local activity detection: stub (Wayland \u2014 libei not yet implemented)");
  } else {
    LogLine("Local activity detection: stub (X11 hook not yet implemented)");
  }
}

void InputHandler::StopLocalActivityDetection() {}

}  // namespace orvanta
