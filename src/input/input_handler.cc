// InputHandler's own parts: the choice of the backend in use among the
// candidates, each message turned into its operations, the counters, local
// activity and the screen size (see input_handler.h for the thread rules).
#include "input/input_handler.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <limits>
#include <optional>

#include "base/blocking_wait.h"
#include "base/log.h"

namespace orvanta {

namespace {

// `value` truncated toward zero. Beyond the 64-bit range it saturates to the
// nearest bound (a fraction such as 1e300 from the page gives the largest
// coordinate, not undefined behaviour); NaN gives 0.
int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it converts safely.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// A page computes a small negative fraction for a pointer just left of or
// above the picture: such a coordinate becomes 0, the screen's edge, as it
// does in-process (xdotool would read "-1" as an option and not move at all).
int64_t PixelFor(int64_t size, double fraction) {
  return std::max<int64_t>(0, TruncateToInt64(static_cast<double>(size) * fraction));
}

// The steps of a "scroll" message: one unless the session merged several.
int64_t WheelSteps(const InputMessage& msg) { return std::max<int64_t>(1, msg.wheelSteps); }

}  // namespace

InputHandler::InputHandler(CommandRunner& runner, const BackendSetup& setup)
    : runner_(runner), candidates_(runner, errorCount, setup, [this] { fallBackFromPortal(); }) {
  for (const auto& each : candidates_.All()) {
    each->OnGeometryChange([this, backend = each.get()](ScreenSize size) {
      if (active() == backend) GeometryChanged(size);
    });
  }
}

bool InputHandler::Init(std::string* err, const std::function<const char*(const char*)>& getenv) {
  displayServer = detectDisplayServer(getenv);
  switch (displayServer) {
    case displayX11:
      LogLine("Display server: X11");
      break;
    case displayWayland:
      LogLine("Display server: Wayland");
      break;
    default:
      // An undetermined session is treated as X11.
      LogLine("Display server: unknown");
      break;
  }
  choose(candidates_.For(displayServer), 0);

  InjectionBackend* const used = active();
  const std::optional<ScreenSize> told = used == nullptr ? std::nullopt : used->Geometry();
  if (told) {
    // The compositor told the output layout's size: no probe needed.
    SetScreenSize(told->width, told->height);
  } else {
    detectScreenResolution();
  }
  screen_size_found_ = screenWidth != 0;
  if (screenWidth == 0) {
    SetScreenSize(1920, 1080);
    Logf("Could not detect screen resolution, defaulting to %" PRId64 "x%" PRId64, screenWidth.load(),
         screenHeight.load());
  } else {
    Logf("Screen resolution: %" PRId64 "x%" PRId64, screenWidth.load(), screenHeight.load());
  }

  if (backend == backendNone) {
    *err = "no input injection backend available";
    return false;
  }
  return true;
}

void InputHandler::choose(const std::vector<InjectionBackend*>& candidates, size_t first) {
  for (size_t i = first; i < candidates.size(); ++i) {
    if (candidates[i]->Probe(displayServer)) {
      chosen_ = i;
      backend = candidates[i]->Kind();
      return;
    }
  }
  LogNoBackend(displayServer);
  backend = backendNone;
}

void InputHandler::fallBackFromPortal() {
  std::lock_guard<std::mutex> lock(fallback_mutex_);
  if (backend != backendDesktopPortal) return;
  // What would have been chosen without the portal: the candidates after it.
  choose(candidates_.For(displayServer), chosen_ + 1);
}

void InputHandler::StartBackend(bool in_process, int log_fd) {
  if (InjectionBackend* used = active()) used->Start(BackendStart{in_process, log_fd, screen_size_found_});
}

void InputHandler::PageConnected() {
  if (InjectionBackend* used = active()) used->PageConnected();
}

void InputHandler::PageGone() {
  if (InjectionBackend* used = active()) used->PageGone();
}

// A pointer message: screen fractions to pixels (never below 0), then one to
// three operations.
void InputHandler::HandleMouse(const InputMessage& msg) {
  InjectionBackend* const used = active();
  if (used == nullptr) return;
  const ScreenSize screen = CurrentScreenSize();  // the size now, also after a resize
  const int64_t x = PixelFor(screen.width, msg.X);
  const int64_t y = PixelFor(screen.height, msg.Y);
  const MouseButton button = MouseButtonOf(msg.Button);
  switch (msg.verb) {
    case MessageVerb::kMove:
      used->Move(x, y, screen);
      break;
    case MessageVerb::kDown:
      used->Move(x, y, screen);
      used->ButtonDown(button);
      break;
    case MessageVerb::kUp:
      used->ButtonUp(button);
      break;
    case MessageVerb::kScroll:
      used->Move(x, y, screen);
      used->Wheel(msg.DeltaY > 0, WheelSteps(msg));
      // A merged scroll counts as the messages it stands for.
      mouseCount.fetch_add(static_cast<uint64_t>(WheelSteps(msg)), std::memory_order_relaxed);
      return;
    case MessageVerb::kDoubleClick:
      used->Move(x, y, screen);
      used->DoubleClick(button);
      break;
    default:
      return;
  }
  mouseCount.fetch_add(1, std::memory_order_relaxed);
}

// A key message: the Ctrl+Alt+Del request here, every other key to the
// backend with the session's record of what it left pressed.
void InputHandler::HandleKey(const InputMessage& msg, HeldKeys& held) {
  InjectionBackend* const used = active();
  if (used == nullptr) return;
  if (msg.verb == MessageVerb::kSpecial && msg.Key == "ctrl_alt_del") {
    LogLine("Ctrl+Alt+Del not applicable on Linux");
    return;
  }
  LockGuardWithWaits<TurnLock> lock(keys_mutex_);
  if (open_records_.insert(&held).second) held.ShareDesktop(&desktop_keys_);
  KeyMessage key{msg.Key,
                 msg.Code,
                 msg.verb == MessageVerb::kDown ? KeyAction::kDown
                 : msg.verb == MessageVerb::kUp ? KeyAction::kUp
                                                : KeyAction::kOther,
                 msg.Held("ctrl"),
                 msg.Held("shift"),
                 msg.Held("alt"),
                 msg.Held("meta")};
  if (used->Key(key, held) > 0) keyCount.fetch_add(1, std::memory_order_relaxed);
}

namespace {

std::string KeyList(const std::vector<std::string>& keys) {
  std::string names;
  for (const std::string& key : keys) names += (names.empty() ? "" : ", ") + key;
  return EscapeForLog(names);
}

}  // namespace

void InputHandler::ReleaseHeldKeys(HeldKeys& held) {
  LockGuardWithWaits<TurnLock> lock(keys_mutex_);
  open_records_.erase(&held);
  const std::vector<std::string> keys = held.TakeAll();
  InjectionBackend* const used = active();
  if (keys.empty() || used == nullptr) return;
  LogLine("Releasing keys held at session end: " + KeyList(keys));
  used->ReleaseKeys(keys);
}

bool InputHandler::releaseEveryHeldKey(std::chrono::milliseconds wait) {
  std::unique_lock<TurnLock> lock(keys_mutex_, wait);
  if (!lock.owns_lock()) return false;
  InjectionBackend* const used = active();
  for (HeldKeys* held : open_records_) {
    const std::vector<std::string> keys = held->TakeAll();
    if (keys.empty() || used == nullptr) continue;
    LogLine("Releasing keys held at exit: " + KeyList(keys));
    used->ReleaseKeys(keys);
  }
  return true;
}

void InputHandler::Cleanup() {
  // Typing in progress stops here, and no session starts another run: from
  // now on only this thread's clean-up runs.
  if (const size_t ended = runner_.EndRuns(); ended > 0) Logf("Ended %zu tool run(s) still in progress at exit", ended);
  // A key call that waits for the user's consent must not keep the process
  // from ending.
  releaseEveryHeldKey(std::chrono::milliseconds(1000));
  for (const auto& each : candidates_.All()) each->Cleanup();
}

void InputHandler::SetKeymap(const std::string& keymap_text) {
  // xdotool and libxdo find keys on the X server's own keymap: compiling one
  // here would only hold memory for the life of the process. A route that
  // reads keys by a Wayland keymap changes to xdotool only by the portal's
  // fallback, and xdotool comes last.
  InjectionBackend* const used = active();
  if (used == nullptr || !used->ReadsKeymap()) return;
  // What the compositor reads the virtual keyboard's and the portal's keys
  // by: its keymap, or the default layout it compiled itself.
  std::shared_ptr<const LayoutKeys> desktop = LayoutKeys::FromText(keymap_text);
  if (desktop == nullptr) LogLine("WARNING: the desktop's keymap does not compile; keys go by a US keyboard");
  for (const auto& each : candidates_.All()) each->UseKeymap(desktop, !keymap_text.empty());
}

void InputHandler::HandleType(const std::string& text) {
  InjectionBackend* const used = active();
  if (used != nullptr) used->Type(text);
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
        LogLine("Local activity detection: off (--local-activity turns it on)");
      }
      break;
  }
  return id;
}

void InputHandler::StopLocalActivityDetection(uint64_t id) { onLocalActivity.Remove(id); }

void InputHandler::ReportLocalActivity() { onLocalActivity.Report(std::chrono::steady_clock::now()); }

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

void InputHandler::GeometryChanged(ScreenSize size) {
  if (size.width <= 0 || size.height <= 0) return;
  std::lock_guard<std::mutex> lock(geometry_mutex_);
  if (size == CurrentScreenSize()) return;
  SetScreenSize(size.width, size.height);
  Logf("Screen resolution changed: %" PRId64 "x%" PRId64, size.width, size.height);
  if (screen_changed_) screen_changed_(size);
}

void InputHandler::OnScreenChange(std::function<void(ScreenSize)> changed) {
  std::lock_guard<std::mutex> lock(geometry_mutex_);
  screen_changed_ = std::move(changed);
}

}  // namespace orvanta
