#include "app/desktop_events.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"
#include "desktop/input_device_watcher.h"
#include "desktop/login_monitor.h"
#include "desktop/screen_size_watcher.h"

namespace orvanta {
namespace {

// The sources that started, kept until the process ends: their threads may
// report until the very end. One that fails to start is destroyed at once.
InputDeviceWatcher* g_activity_watcher = nullptr;
ScreenSizeWatcher* g_screen_watcher = nullptr;
LoginMonitor* g_login_monitor = nullptr;
// The screen's watch starts once: at start-up with --system-events, else
// when the first page connects (an idle helper loads no X library).
InputHandler* g_input = nullptr;
std::once_flag g_screen_watch_started;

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

// The X screen's size is followed whatever the options: pointer positions
// are fractions of it. A size that differs from the one start-up found is
// taken at once.
void StartScreenWatch(InputHandler& input, bool system_events) {
  const char* const not_watched =
      system_events ? "WARNING: system events: screen size not watched: %s" : "WARNING: screen size not watched: %s";
  // On Wayland the backend in use follows the compositor's layout. Without
  // an X display there is nothing to follow, and only --system-events,
  // which promises screen changes, says so.
  if (input.displayServer == displayWayland) return;
  if (!system_events && input.displayServer != displayX11) return;
  auto watcher = std::make_unique<ScreenSizeWatcher>([&input](int64_t width, int64_t height) {
    input.GeometryChanged(ScreenSize{width, height});
  });
  auto lost = [](const std::string& why) { Logf("WARNING: screen size no longer watched: %s", why.c_str()); };
  std::string err;
  if (!watcher->Open(&err)) {
    Logf(not_watched, err.c_str());
    return;
  }
  // A change between the start-up probe and the watcher's first look, or a
  // size no probe could read.
  input.GeometryChanged(ScreenSize{watcher->Width(), watcher->Height()});
  if (!watcher->Start(lost, &err)) {
    Logf(not_watched, err.c_str());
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
  callbacks.lost = [](const std::string& why) { Logf("WARNING: system events: system bus lost: %s", why.c_str()); };
  if (!login->Start(std::move(callbacks), &err)) {
    Logf("WARNING: system events: session lock and sleep not watched: %s", err.c_str());
    return;
  }
  g_login_monitor = login.release();
}

}  // namespace

void StartDesktopEvents(bool local_activity, bool system_events, InputHandler& input, SystemMonitor& monitor) {
  if (local_activity) StartLocalActivity(input);
  g_input = &input;
  if (system_events) {
    monitor.SetWatching();
    // The handler maps pointer positions to a new size before any page
    // hears of it.
    input.OnScreenChange([&monitor](ScreenSize size) {
      monitor.Report("screen_changed", std::to_string(size.width) + "x" + std::to_string(size.height));
    });
    std::call_once(g_screen_watch_started, [&] { StartScreenWatch(input, true); });
    StartLoginWatch(monitor);
  }
}

void DesktopEventsPageConnected() {
  if (g_input == nullptr) return;
  std::call_once(g_screen_watch_started, [] { StartScreenWatch(*g_input, false); });
}

}  // namespace orvanta
