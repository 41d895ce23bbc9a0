#include "input/input_handler.h"

#include "base/log.h"

namespace orvanta {

bool InputHandler::inject(const char* tool, const std::vector<std::string>& args) {
  bool ok = runner_.Run(tool, args).ok();
  if (!ok) errorCount.fetch_add(1, std::memory_order_relaxed);
  return ok;
}

bool InputHandler::injectVirtual(InjectResult result) {
  if (result == InjectResult::kOk) return true;
  if (result == InjectResult::kLost) {
    // The message that met the loss is dropped: it may be long past (it
    // waited for the user's answer); the next goes the new way.
    fallBackFromPortal();
    return false;
  }
  errorCount.fetch_add(1, std::memory_order_relaxed);
  return false;
}

uint64_t InputHandler::StartLocalActivityDetection(std::function<void()> callback) {
  uint64_t id = onLocalActivity.Add(std::move(callback));
  switch (local_activity_mode_) {
    case LocalActivity::kWatching:
      LogLine("Local activity detection: watching X11 input devices");
      break;
    case LocalActivity::kX11Only:
      LogLine("NOTE: local activity detection is for X11 only");
      break;
    case LocalActivity::kUnavailable:
      LogLine("Local activity detection: unavailable (see the warning at start-up)");
      break;
    case LocalActivity::kStub:
      // Nothing watches the desktop; the callback is kept but never called.
      if (displayServer == displayWayland) {
        LogLine("Local activity detection: stub (Wayland \u2014 libei not yet implemented)");
      } else {
        LogLine("Local activity detection: stub (X11 hook not yet implemented)");
      }
      break;
  }
  return id;
}

void InputHandler::StopLocalActivityDetection(uint64_t id) { onLocalActivity.Remove(id); }

void InputHandler::ReportLocalActivity() {
  onLocalActivity.Report(std::chrono::steady_clock::now());
}

ScreenSize InputHandler::CurrentScreenSize() const {
  for (;;) {
    uint64_t before = screen_version_.load(std::memory_order_acquire);
    ScreenSize size{screenWidth.load(std::memory_order_relaxed), screenHeight.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && screen_version_.load(std::memory_order_relaxed) == before) return size;
  }
}

void InputHandler::SetScreenSize(int64_t width, int64_t height) {
  screen_version_.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  screenWidth.store(width, std::memory_order_relaxed);
  screenHeight.store(height, std::memory_order_relaxed);
  screen_version_.fetch_add(1, std::memory_order_release);
}

}  // namespace orvanta
