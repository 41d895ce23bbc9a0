// InjectionBackend is one way of making the desktop's input: xdotool runs or
// libxdo in-process (backends/x11/), the compositor's virtual devices
// (backends/wlroots/), the desktop portal (backends/portal/), ydotool runs
// (backends/ydotool/). A backend owns its whole life: whether it can serve on
// this desktop (Probe), the desktop's geometry when it knows it, the keymap
// its keys are read by, what it sets up for a page and undoes at the end, and
// the operations. The InputHandler keeps the candidates in order
// (input/backend_candidates.cc), takes the first that probes well, turns a
// browser message into pixels and calls the operations; each backend makes
// them its own way (runs or in-process calls) and counts each failed run or
// call on the handler's error counter. Each call returns when its last run or
// call has ended.
// Thread rule: Probe, Geometry, UseKeymap and Start on the start-up thread,
// before any session; Cleanup at the exit. The operations, PageConnected and
// PageGone on any session thread at any time: backends hold no per-session
// state (a session's held keys are passed in).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/common/held_keys.h"
#include "backends/common/key_message.h"
#include "backends/common/layout_keys.h"
#include "backends/common/screen_size.h"

namespace orvanta {

// A browser button: 0 left, 1 middle, 2 right; any other number is left.
enum class MouseButton { kLeft, kMiddle, kRight };
MouseButton MouseButtonOf(int64_t browser_button);

// The route a backend is, as the handler's `backend` names it.
// backendWaylandVirtual: the compositor's virtual pointer and keyboard,
// in-process, with the key codes ydotool would get. backendDesktopPortal:
// the same operations through the desktop portal, with the user's consent.
enum inputBackend : int {
  backendNone = 0,
  backendXdotool = 1,
  backendYdotool = 2,
  backendWaylandVirtual = 3,
  backendDesktopPortal = 4,
};
using InputBackend = inputBackend;
inline constexpr int kInputBackendCount = 5;

// Start-up probes (pgrep, xdotool getmouselocation, the screen-size tools)
// still running after this long are killed and count as failed, so a hung
// X server cannot keep the helper from listening. Injection runs have no
// limit.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{5000};

// The desktop kind start-up detected.
enum displayServer : int { displayUnknown = 0, displayX11 = 1, displayWayland = 2 };
using DisplayServer = displayServer;

// What start-up tells the backend it chose, from the command line.
struct BackendStart {
  bool inProcess = false;        // --in-process
  int logFd = 2;                 // the descriptor the log writes to
  bool screenSizeFound = false;  // a probe reached the display
};

class InjectionBackend {
 public:
  virtual ~InjectionBackend() = default;

  // Which route this is.
  virtual InputBackend Kind() const = 0;
  // True for a backend whose keys a Wayland keymap reads (UseKeymap).
  virtual bool ReadsKeymap() const { return false; }
  // True when this backend can serve on a desktop of kind `server`: it opens
  // what it needs, and logs its "Input backend" line when it serves, or the
  // reason worth telling when it does not.
  virtual bool Probe(DisplayServer server) = 0;
  // The desktop's logical area when the backend knows it (the compositor
  // told it); nothing otherwise, and the handler asks the display tools.
  virtual std::optional<ScreenSize> Geometry() const { return std::nullopt; }
  // Where the backend reports a change of the desktop's geometry, once it
  // follows one (from one thread at a time); given when the handler is made,
  // which takes the change as the screen size while this backend is in use.
  void OnGeometryChange(std::function<void(ScreenSize)> changed) { geometry_changed_ = std::move(changed); }
  // The desktop's keymap, compiled once by the handler: null when it does
  // not compile; `told` is false when the compositor told none (the default
  // layout was compiled). Backends whose keys a Wayland keymap reads keep it.
  virtual void UseKeymap(const std::shared_ptr<const LayoutKeys>& keymap, bool told) {
    (void)keymap;
    (void)told;
  }
  // Once, after the choice, on the backend chosen: what it sets up for the
  // command line's options.
  virtual void Start(const BackendStart& start) { (void)start; }
  // A page has connected, before its first message (what waits for a page
  // is opened here); a page's session has ended.
  virtual void PageConnected() {}
  virtual void PageGone() {}
  // Both exits, just before the process ends: puts back what the backend
  // changed on the desktop. Does not wait for an operation in progress.
  virtual void Cleanup() {}

  // The pointer to pixel x, y of a screen `screen` large (never negative).
  virtual void Move(int64_t x, int64_t y, ScreenSize screen) = 0;
  virtual void ButtonDown(MouseButton button) = 0;
  virtual void ButtonUp(MouseButton button) = 0;
  // `steps` wheel steps (at least 1), down (towards the user) or up: more
  // than one when the session merged queued steps of one direction.
  virtual void Wheel(bool down, int64_t steps) = 0;
  virtual void DoubleClick(MouseButton button) = 0;
  // A key message ("down" or "up"; the handler has taken "special"): the key
  // with the modifiers the message reports as held, recorded in `held` by
  // the backend's own key names. Returns the runs or calls it made (0 for a
  // key it does not know, which it logs, or for nothing to do).
  virtual int Key(const KeyMessage& msg, HeldKeys& held) = 0;
  // Releases `keys` (HeldKeys::TakeAll of a session that ended), names this
  // backend's Key recorded.
  virtual void ReleaseKeys(const std::vector<std::string>& keys) = 0;
  // Types UTF-8 `text` as it is.
  virtual void Type(const std::string& text) = 0;

 protected:
  std::function<void(ScreenSize)> geometry_changed_;
};

// "Unknown key: <key> (code: <code>)", the page's text escaped for the log.
void LogUnknownKey(const KeyMessage& msg);

}  // namespace orvanta
