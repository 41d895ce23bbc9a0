// What the helper sets on the X keyboard its keys come through
// (backends/x11/xtest_keyboard.h): with the xdotool backend, in both the default
// and the in-process mode, its own X connection turns the XTEST keyboard's
// auto-repeat off; both exits put it back through InputHandler::Cleanup.
// Keys only come from a page, so the connection (and libX11 with it) waits
// for the first page to connect: an idle helper holds none of it.
// The constructor runs once on the main thread, after in-process injection
// has started and before any session begins; PageConnected on any session
// thread.
#pragma once

#include <mutex>

#include "backends/x11/xtest_keyboard.h"
#include "input/input_handler.h"

namespace orvanta {

class X11Keys {
 public:
  // Hands `keyboard`, not yet open, to `input` when the backend is xdotool;
  // otherwise nothing is ever done.
  X11Keys(InputHandler& input, XtestKeyboard& keyboard);
  X11Keys(const X11Keys&) = delete;
  X11Keys& operator=(const X11Keys&) = delete;

  // The first call opens and starts the keyboard, and logs the outcome;
  // calls made meanwhile wait for it, later ones return at once.
  void PageConnected();

 private:
  XtestKeyboard& keyboard_;
  bool used_ = false;
  std::once_flag started_;
};

}  // namespace orvanta
