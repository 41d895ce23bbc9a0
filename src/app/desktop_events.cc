#include "app/desktop_events.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"
#include "desktop/login_monitor.h"
#include "desktop/input_device_watcher.h"
#include "desktop/screen_size_watcher.h"

namespace orvanta {
namespace {

// The sources that started, kept until the process ends: their threads may
// report until the very end. One that fails to start is destroyed at once.
InputDeviceWatcher* g_activity_watcher = nullptr;
ScreenSizeWatcher* g_screen_watcher = nullptr;
LoginMonitor* g_login_monitor = nullptr;

void StartLocalActivity(InputHandler& input) {
  using Mode = InputHandler::LocalActivity;
  if (input.displayServer == displayWayland) {
    input.SetLocalActivityDetection(Mode::kX11Only);
    return;
  }
  auto watcher = std::make_unique<InputDeviceWatcher>([&input] { input.ReportLocalActivity(); });
  auto lost = [](const std::string& why) { Logf("WARNING: local activity detection stopped: %s", why.c_str()); };
  std::string err;
  if (!watcher->Open(&err) || !watcher->Start(lost, &err)) {
    Logf("WARNING: local activity detection unavailable: %s", err.c_str());
    input.SetLocalActivityDetection(Mode::kUnavailable);
    return;
  }
  g_activity_watcher = watcher.release();
  input.SetLocalActivityDetection(Mode::kWatching);
}

void StartScreenWatch(InputHandler& input, SystemMonitor& monitor) {
  if (input.displayServer == displayWayland) {
    LogLine("WARNING: system events: screen size not watched: X11 only");
    return;
  }
  // The handler maps pointer positions to the new size before any page
  // hears of it.
  auto watcher = std::make_unique<ScreenSizeWatcher>([&input, &monitor](int64_t width, int64_t height) {
    input.SetScreenSize(width, height);
    Logf("Screen resolution changed: %" PRId64 "x%" PRId64, width, height);
    monitor.Report("screen_changed", std::to_string(width) + "x" + std::to_string(height));
  });
  auto lost = [](const std::string& why) {
    Logf("WARNING: system events: screen size no longer watched: %s", why.c_str());
  };
  std::string err;
  if (!watcher->Open(&err) || !watcher->Start(lost, &err)) {
    Logf("WARNING: system events: screen size not watched: %s", err.c_str());
    return;
  }
  g_screen_watcher = watcher.release();
}

void StartLoginWatch(SystemMonitor& monitor) {
  auto login = std::make_unique<LoginMonitor>();
  const char* session_id = std::getenv("XDG_SESSION_ID");
  std::string err;
  std::string session_err;
  if (!login->Open(session_id ? session_id : "", ::getpid(), &err, &session_err)) {
    Logf("WARNING: system events: no system bus: %s", err.c_str());
    return;
  }
  if (!session_err.empty()) {
    Logf("WARNING: system events: no login session: %s", session_err.c_str());
  }
  LoginMonitor::Callbacks callbacks;
  callbacks.event = [&monitor](LoginMonitor::Event event) {
    const SystemEventText text = DescribeLoginEvent(event);
    Logf("System event: %s", text.event);
    monitor.Report(text.event, text.message);
  };
  callbacks.lost = [](const std::string& why) {
    Logf("WARNING: system events: system bus lost: %s", why.c_str());
  };
  if (!login->Start(std::move(callbacks), &err)) {
    Logf("WARNING: system events: session lock and sleep not watched: %s", err.c_str());
    return;
  }
  g_login_monitor = login.release();
}

}  // namespace

void StartDesktopEvents(bool local_activity, bool system_events, InputHandler& input, SystemMonitor& monitor) {
  if (local_activity) StartLocalActivity(input);
  if (system_events) {
    monitor.SetWatching();
    StartScreenWatch(input, monitor);
    StartLoginWatch(monitor);
  }
}

}  // namespace orvanta
