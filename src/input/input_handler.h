// InputHandler is the one injection object of the process. Start-up creates it
// with every field zero and calls Init once on the main thread; afterwards
// displayServer never changes, and backend changes at most once, atomically:
// from the desktop portal to what would have been chosen without it, when the
// user refuses or ends the portal's session (a session thread does it, under
// fallback_mutex_). The screen size changes when the X screen is resized
// (SetScreenSize, from the watcher's thread) and is read as one pair by
// CurrentScreenSize. The counters are atomic and the local-activity
// subscribers have their own lock.
// Every injection call makes its tool runs (or in-process operations) one
// after the other and returns when the last has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "input/held_keys.h"
#include "input/input_message.h"
#include "input/local_activity.h"
#include "input/screen.h"
#include "inject/injector.h"
#include "tools/runner.h"
#include "inject/virtual_input.h"

namespace orvanta {

enum displayServer : int { displayUnknown = 0, displayX11 = 1, displayWayland = 2 };
// backendWaylandVirtual: the compositor's virtual pointer and keyboard,
// in-process (inject/virtual_input.h), with the key codes ydotool would get.
// backendDesktopPortal: the same operations through the desktop portal, with
// the user's consent.
enum inputBackend : int {
  backendNone = 0,
  backendXdotool = 1,
  backendYdotool = 2,
  backendWaylandVirtual = 3,
  backendDesktopPortal = 4,
};
using DisplayServer = displayServer;
using InputBackend = inputBackend;

// Reads XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY through `getenv`.
DisplayServer detectDisplayServer(const std::function<const char*(const char*)>& getenv);

class InputHandler {
 public:
  // Start-up probes (pgrep, xdotool getmouselocation, the screen-size tools)
  // still running after this long are killed and count as failed, so a hung
  // X server cannot keep the helper from listening. Injection runs have no
  // limit.
  static constexpr std::chrono::milliseconds kProbeTimeLimit{5000};

  explicit InputHandler(CommandRunner& runner) : runner_(runner) {}
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;

  // Detects the display server, selects the backend and the screen size, and
  // logs each decision. Returns false with "no input injection backend
  // available" in *err when no tool can be used. `getenv` defaults to ::getenv.
  bool Init(std::string* err,
            const std::function<const char*(const char*)>& getenv = nullptr);

  // In-process injection for the xdotool backend. When set (at start-up,
  // before any session begins) every xdotool operation is made through it;
  // xdotool is run instead when it reports the display lost.
  void SetInjector(Injector* injector) { injector_ = injector; }

  // The compositor's virtual devices, tried first on Wayland. Set before
  // Init; Init opens it, and when that succeeds the backend is
  // backendWaylandVirtual and the screen size is the output layout's.
  void SetVirtualInput(VirtualInput* input) { virtual_input_ = input; }

  // The desktop portal, tried on Wayland after the virtual devices and a
  // running ydotool daemon. Set before Init; when Init chooses it, the
  // backend is backendDesktopPortal, and the screen size is the output
  // layout's when the compositor told it.
  void SetPortalInput(VirtualInput* input) { portal_input_ = input; }

  void HandleMouse(InputMessage msg);
  // `held` is the calling session's record of the keys its messages left
  // pressed: a key's press adds to it, its release (or a bare modifier's
  // release, "Control", "Shift", ...) takes away, running the release.
  void HandleKey(InputMessage msg, HeldKeys& held);
  // Releases every key in `held` and empties it; a session calls it once its
  // last message has been handled, so a dropped connection leaves no key
  // down. Logs the keys released.
  void ReleaseHeldKeys(HeldKeys& held);
  void HandleType(const std::string& text);

  // What StartLocalActivityDetection says in the log: kStub (no detection,
  // the default), kWatching (the X11 watcher runs), kX11Only (asked for on
  // Wayland), kUnavailable (asked for, but the watcher could not start). Set
  // at start-up, before any session begins.
  enum class LocalActivity { kStub, kWatching, kX11Only, kUnavailable };
  void SetLocalActivityDetection(LocalActivity mode) { local_activity_mode_ = mode; }

  // Each session adds its local-activity callback at its start and removes it
  // with the returned id at its end; every open session's callback is called
  // for local activity, at most once per kLocalActivityPeriod each.
  uint64_t StartLocalActivityDetection(std::function<void()> callback);
  void StopLocalActivityDetection(uint64_t id);
  // The person at the desktop used the pointer or keyboard. Any thread.
  void ReportLocalActivity();

  // The screen size as one pair, also while another thread changes it.
  ScreenSize CurrentScreenSize() const;
  // Sets both halves; from one thread at a time (start-up, then the watcher).
  void SetScreenSize(int64_t width, int64_t height);

  // Called by both exits just before the process ends: undoes the keymap
  // changes of in-process typing.
  void Cleanup() {
    if (injector_ != nullptr) injector_->RestoreKeymap();
  }

  // Each half alone; readers that need both use CurrentScreenSize.
  std::atomic<int64_t> screenWidth{0};
  std::atomic<int64_t> screenHeight{0};
  DisplayServer displayServer = displayUnknown;
  std::atomic<InputBackend> backend{backendNone};

  // mouseCount: pointer messages that made at least one run; keyCount: key
  // messages that made at least one run; errorCount: injection runs that
  // failed (did not start, or exited non-zero).
  std::atomic<uint64_t> mouseCount{0};
  std::atomic<uint64_t> keyCount{0};
  std::atomic<uint64_t> errorCount{0};

 private:
  void initX11();
  void initWayland();
  // The Wayland choices after the portal: ydotool without its daemon (with
  // the warning), xdotool through XWayland, or none.
  void chooseWithoutPortal();
  // The portal answered kLost: the backend becomes what chooseWithoutPortal
  // picks, once.
  void fallBackFromPortal();
  // False, with a warning, when the ydotool on PATH is version 0.1.
  bool ydotoolSpeaksOurCommandLine();
  void detectScreenResolution();
  // The translators return how many runs they made.
  int handleMouseXdotool(int64_t x, int64_t y, const InputMessage& msg);
  int handleMouseYdotool(int64_t x, int64_t y, const InputMessage& msg);
  // `screen` is the size x and y were computed for.
  int handleMouseVirtual(int64_t x, int64_t y, ScreenSize screen, const InputMessage& msg);
  int handleKeyXdotool(const InputMessage& msg, HeldKeys& held);
  // `used` is the backend the message is handled with: ydotool or a
  // virtual-input one.
  int handleKeyYdotool(const InputMessage& msg, HeldKeys& held, InputBackend used);
  // One injection run, awaited; a failed run advances errorCount.
  bool inject(const char* tool, const std::vector<std::string>& args);
  // One key by Linux code (decimal), pressed or released: a ydotool run, or
  // the virtual keyboard when `used` is a virtual-input backend.
  void injectKeyCode(const std::string& code, bool pressed, InputBackend used);
  // One virtual-device operation; a failure advances errorCount, and the
  // portal's giving up makes the handler fall back from it.
  bool injectVirtual(InjectResult result);
  // One xdotool operation: `op` on the injector when there is one (a failure
  // counts as one failed run), else, or once it has lost the display, a run
  // of xdotool with `args`.
  template <typename Op>
  bool injectXdotool(const std::vector<std::string>& args, Op op) {
    if (injector_ != nullptr) {
      switch (op(*injector_)) {
        case InjectResult::kOk:
          return true;
        case InjectResult::kFailed:
          errorCount.fetch_add(1, std::memory_order_relaxed);
          return false;
        case InjectResult::kLost:
          break;
      }
    }
    return inject("xdotool", args);
  }

  CommandRunner& runner_;
  Injector* injector_ = nullptr;
  VirtualInput* virtual_input_ = nullptr;  // the one in use: the compositor's or the portal
  VirtualInput* portal_input_ = nullptr;
  bool ydotool_usable_ = false;  // found at Init: on PATH and not version 0.1
  std::mutex fallback_mutex_;
  int64_t virtual_width_ = 0;  // the output layout's size found by Open
  int64_t virtual_height_ = 0;
  LocalActivity local_activity_mode_ = LocalActivity::kStub;
  LocalActivitySubscribers onLocalActivity;
  // Odd while SetScreenSize is writing: a reader that saw it change retries.
  std::atomic<uint64_t> screen_version_{0};
};

}  // namespace orvanta
