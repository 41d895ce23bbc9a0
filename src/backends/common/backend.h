// InjectionBackend is one way of making the desktop's input: xdotool runs,
// ydotool runs, libxdo in-process, the compositor's virtual devices, or the
// desktop portal. The InputHandler turns a browser message into pixels and
// calls these operations; each backend makes them its own way (runs or
// in-process calls) and counts each failed run or call on the handler's
// error counter. Each call returns when its last run or call has ended.
// Backends hold no per-session state (a session's held keys are passed in),
// so any session thread may call them at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "backends/common/held_keys.h"
#include "backends/common/key_message.h"
#include "backends/common/screen_size.h"

namespace orvanta {

// A browser button: 0 left, 1 middle, 2 right; any other number is left.
enum class MouseButton { kLeft, kMiddle, kRight };
MouseButton MouseButtonOf(int64_t browser_button);

class InjectionBackend {
 public:
  virtual ~InjectionBackend() = default;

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
};

// "Unknown key: <key> (code: <code>)", the page's text escaped for the log.
void LogUnknownKey(const KeyMessage& msg);

}  // namespace orvanta
