// InputHandler is the one injection object of the process. Start-up creates it
// with every field zero and calls Init once on the main thread; afterwards
// displayServer never changes, and backend changes at most once, atomically:
// from the desktop portal to what would have been chosen without it, when the
// user refuses or ends the portal's session (a session thread does it, under
// fallback_mutex_). The screen size changes when the X screen is resized
// (SetScreenSize, from the watcher's thread) and is read as one pair by
// CurrentScreenSize. The counters are atomic and the local-activity
// subscribers have their own lock. Key messages and the release of a
// session's keys take keys_mutex_, so that an exit can release what every
// open session holds; the keymap of the Wayland routes is set once at
// start-up (SetKeymap).
// Every injection call makes its tool runs (or in-process operations) one
// after the other, through the backend in use, and returns when the last has
// ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backends/x11/injector.h"
#include "backends/common/virtual_input.h"
#include "backends/x11/xtest_keyboard.h"
#include "backends/common/backend.h"
#include "backends/common/held_keys.h"
#include "backends/x11/in_process_x11_backend.h"
#include "input/input_message.h"
#include "input/local_activity.h"
#include "backends/portal/portal_backend.h"
#include "input/screen.h"
#include "backends/wlroots/wayland_backend.h"
#include "backends/x11/xdotool_backend.h"
#include "backends/ydotool/ydotool_backend.h"
#include "tools/runner.h"

namespace orvanta {

enum displayServer : int { displayUnknown = 0, displayX11 = 1, displayWayland = 2 };
// backendWaylandVirtual: the compositor's virtual pointer and keyboard,
// in-process (backends/common/virtual_input.h), with the key codes ydotool would get.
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
  void SetInjector(Injector* injector);

  // The compositor's virtual devices, tried first on Wayland. Set before
  // Init; Init opens it, and when that succeeds the backend is
  // backendWaylandVirtual and the screen size is the output layout's.
  void SetVirtualInput(VirtualInput* input);

  // The desktop portal, tried on Wayland after the virtual devices and a
  // running ydotool daemon. Set before Init; when Init chooses it, the
  // backend is backendDesktopPortal, and the screen size is the output
  // layout's when the compositor told it.
  void SetPortalInput(VirtualInput* input);

  // The desktop's keymap (XKB text) as the compositor told it at start-up,
  // empty when it told none: the keymap the Wayland routes look characters
  // up in (the virtual keyboard and the portal fall back on the default
  // layout, as the compositor itself does; ydotool on the US tables). Call
  // once after Init, before any session begins. Nothing is compiled when
  // Init chose xdotool or nothing: those routes never change to a Wayland one.
  void SetKeymap(const std::string& keymap_text);

  // Each message goes to the backend in use (backends/common/backend.h): a pointer
  // message as screen pixels, a key message with the session's record.
  void HandleMouse(const InputMessage& msg);
  // `held` is the calling session's record of the keys its messages left
  // pressed: a key's press adds to it, its release (or a bare modifier's
  // release, "Control", "Shift", ...) takes away, running the release.
  void HandleKey(const InputMessage& msg, HeldKeys& held);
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
  // Whether Init found the size (from the compositor or a probe that
  // reached the display) rather than taking the default. After Init.
  bool ScreenSizeFound() const { return screen_size_found_; }
  // Sets both halves; from one thread at a time (start-up, then the watcher).
  void SetScreenSize(int64_t width, int64_t height);

  // The changes to the environment of every "xdotool type" run (see
  // XdotoolBackend::SetTypeEnvironment). At start-up, before any session.
  void SetTypeEnvironment(const CommandRunner::EnvironmentChanges& changes) {
    xdotool_.SetTypeEnvironment(changes);
    type_environment_ = changes;
  }

  // The helper's own X connection for the keyboard its X11 keys come
  // through (auto-repeat off). Set at start-up, before any session begins.
  // In the default mode it also binds the characters of a text that no key
  // carries before xdotool types it.
  void SetXtestKeyboard(XtestKeyboard* keyboard) {
    xtest_keyboard_ = keyboard;
    if (injector_ == nullptr) xdotool_.SetKeylessCharacters(keyboard);
  }

  // Called by both exits just before the process ends: releases the keys
  // the open sessions hold, undoes the keymap changes of in-process typing
  // and puts the XTEST keyboard's repeat back.
  void Cleanup();

  // Each half alone; readers that need both use CurrentScreenSize.
  std::atomic<int64_t> screenWidth{0};
  std::atomic<int64_t> screenHeight{0};
  DisplayServer displayServer = displayUnknown;
  std::atomic<InputBackend> backend{backendNone};

  // mouseCount: pointer messages that made at least one run (a scroll that
  // the session merged from queued wheel steps counts as that many messages,
  // one per step); keyCount: key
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
  // The backend `backend` names, made at start-up: nullptr for backendNone
  // (or a device that was never set).
  InjectionBackend* active();

  // Releases the keys of every open session; false when a session's key
  // call did not let go within `wait` (a portal waiting for the user).
  bool releaseEveryHeldKey(std::chrono::milliseconds wait);

  CommandRunner& runner_;
  // The records of the sessions whose keys went through HandleKey and that
  // have not ended, so that an exit releases their keys too. Under
  // keys_mutex_, which every key call holds while it changes a record.
  std::timed_mutex keys_mutex_;
  std::set<HeldKeys*> open_records_;
  Injector* injector_ = nullptr;
  XtestKeyboard* xtest_keyboard_ = nullptr;
  CommandRunner::EnvironmentChanges type_environment_;  // for the in-process backend, made later
  VirtualInput* virtual_input_ = nullptr;  // the compositor's devices
  VirtualInput* portal_input_ = nullptr;
  // One object per backend, made once; `backend` says which is in use.
  XdotoolBackend xdotool_{runner_, errorCount};
  YdotoolBackend ydotool_{runner_, errorCount};
  std::unique_ptr<InProcessX11Backend> in_process_x11_;  // with an injector
  std::unique_ptr<WaylandBackend> wayland_;              // with the compositor's devices
  std::unique_ptr<PortalBackend> portal_;                // with the portal
  bool ydotool_usable_ = false;  // found at Init: on PATH and not version 0.1
  std::mutex fallback_mutex_;
  int64_t virtual_width_ = 0;  // the output layout's size found by Open
  int64_t virtual_height_ = 0;
  bool screen_size_found_ = false;  // set by Init
  LocalActivity local_activity_mode_ = LocalActivity::kStub;
  LocalActivitySubscribers onLocalActivity;
  // Odd while SetScreenSize is writing: a reader that saw it change retries.
  std::atomic<uint64_t> screen_version_{0};
};

}  // namespace orvanta
