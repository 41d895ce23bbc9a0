// InputHandler is the one injection object of the process. Start-up creates
// it with every field zero and calls Init once on the main thread, which
// takes the first backend candidate (input/backend_candidates.h) whose probe
// succeeds; afterwards displayServer never changes, and backend changes at
// most once, atomically: from the desktop portal to the next candidate after
// it, when the user refuses or ends the portal's session (a session thread
// does it, under fallback_mutex_). The screen size changes when the desktop's
// layout does (GeometryChanged, from the backend's or the X screen watcher's
// thread, under geometry_mutex_) and is read as one pair by
// CurrentScreenSize. The counters are atomic and the local-activity
// subscribers have their own lock. Key messages and the release of a
// session's keys take keys_mutex_, so that an exit can release what every
// open session holds, and a key another session still holds stays down; the keymap of the Wayland routes is set once at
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

#include "backends/common/backend.h"
#include "backends/common/held_keys.h"
#include "base/turn_lock.h"
#include "input/backend_candidates.h"
#include "input/input_message.h"
#include "input/local_activity.h"
#include "input/screen.h"
#include "tools/runner.h"

namespace orvanta {

class InputHandler {
 public:
  // See backends/common/backend.h.
  static constexpr std::chrono::milliseconds kProbeTimeLimit = orvanta::kProbeTimeLimit;

  // The backends are made at once, from `setup` (the devices start-up made).
  // A new geometry the backend in use reports becomes the screen size.
  explicit InputHandler(CommandRunner& runner, const BackendSetup& setup = {});
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;

  // Detects the display server, selects the backend and the screen size, and
  // logs each decision. Returns false with "no input injection backend
  // available" in *err when no tool can be used. `getenv` defaults to ::getenv.
  bool Init(std::string* err, const std::function<const char*(const char*)>& getenv = nullptr);

  // The desktop's keymap (XKB text) as the compositor told it at start-up,
  // empty when it told none: the keymap the Wayland routes look characters
  // up in (the virtual keyboard and the portal fall back on the default
  // layout, as the compositor itself does; ydotool on the US tables). Call
  // once after Init, before any session begins. Nothing is compiled when
  // Init chose xdotool or nothing: those routes never change to a Wayland one.
  void SetKeymap(const std::string& keymap_text);

  // After Init and SetKeymap, before any session begins: the backend in use
  // sets up what the command line asks of it (`in_process`: --in-process;
  // `log_fd`: the descriptor the log writes to).
  void StartBackend(bool in_process, int log_fd);
  // A page has connected, before its first message; a page's session has
  // ended. Any session thread.
  void PageConnected();
  void PageGone();

  // Each message goes to the backend in use (backends/common/backend.h): a pointer
  // message as screen pixels, a key message with the session's record.
  void HandleMouse(const InputMessage& msg);
  // `held` is the calling session's record of the keys its messages left
  // pressed: a key's press adds to it, its release (or a bare modifier's
  // release, "Control", "Shift", ...) takes away, running the release.
  void HandleKey(const InputMessage& msg, HeldKeys& held);
  // Empties `held`, releasing every key in it that no other session holds; a
  // session calls it once its last message has been handled, so a dropped
  // connection leaves no key down. Logs the keys released.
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
  // Sets both halves; from one thread at a time (start-up, then
  // GeometryChanged).
  void SetScreenSize(int64_t width, int64_t height);
  // The desktop's logical area is now `size` (the backend in use reported
  // it, or the X screen's watcher): pointer positions map onto it from the
  // next message on. A new size is logged once ("Screen resolution changed")
  // and told to the listener; an empty one (no monitor left) is ignored.
  // Any thread.
  void GeometryChanged(ScreenSize size);
  // Who hears of a new size after it is in use (the pages, through the
  // system monitor, with --system-events). Any thread; once.
  void OnScreenChange(std::function<void(ScreenSize)> changed);

  // Called by both exits just before the process ends: ends the tool runs
  // in progress (a text being typed) and starts none for the sessions any
  // more, releases the keys the open sessions hold, then every backend puts back what it changed on
  // the desktop (the keymap changes of in-process typing, the XTEST
  // keyboard's repeat).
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
  // Takes the first of `candidates`, from `first` on, whose probe succeeds;
  // backendNone, with what is missing logged, when none does.
  void choose(const std::vector<InjectionBackend*>& candidates, size_t first);
  // The portal answered kLost: the backend becomes the next candidate after
  // it that probes well, once.
  void fallBackFromPortal();
  void detectScreenResolution();
  // The backend `backend` names: nullptr for backendNone (or a device that
  // was never given).
  InjectionBackend* active() const { return candidates_.OfKind(backend.load()); }

  // Releases the keys of every open session; false when a session's key
  // call did not let go within `wait` (a portal waiting for the user).
  bool releaseEveryHeldKey(std::chrono::milliseconds wait);

  CommandRunner& runner_;
  // The records of the sessions whose keys went through HandleKey and that
  // have not ended, so that an exit releases their keys too. Under
  // keys_mutex_, which every key call holds while it changes a record. The
  // sessions take it in turn, so a page that sends key after key keeps no
  // other page's key waiting for more than the call in progress.
  TurnLock keys_mutex_;
  std::set<HeldKeys*> open_records_;
  // How many of those records hold each desktop key (one keyboard for every
  // page). Under keys_mutex_.
  DesktopKeys desktop_keys_;
  BackendCandidates candidates_;
  size_t chosen_ = 0;  // the index of the backend in use in its candidate list
  std::mutex fallback_mutex_;
  bool screen_size_found_ = false;  // set by Init
  LocalActivity local_activity_mode_ = LocalActivity::kStub;
  LocalActivitySubscribers onLocalActivity;
  // Odd while SetScreenSize is writing: a reader that saw it change retries.
  std::atomic<uint64_t> screen_version_{0};
  // Orders the changes of the screen size and their listener.
  std::mutex geometry_mutex_;
  std::function<void(ScreenSize)> screen_changed_;  // under geometry_mutex_
};

}  // namespace orvanta
