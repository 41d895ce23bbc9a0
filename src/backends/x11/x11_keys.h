// What the X11 backend sets on the X keyboard its keys come through
// (backends/x11/xtest_keyboard.h): in both the default and the in-process
// mode, its own X connection turns the XTEST keyboard's auto-repeat off; both
// exits put it back (X11Backend::Cleanup). Keys only come from a page, so the
// connection (and libX11 with it) waits for the first page to connect: an
// idle helper holds none of it. Made on the start-up thread once the X11
// backend is chosen, before any session begins; PageConnected on any
// session thread.
#pragma once

#include <mutex>

#include "backends/x11/xtest_keyboard.h"

namespace orvanta {

class X11Keys {
 public:
  // `keyboard` is not yet open.
  explicit X11Keys(XtestKeyboard& keyboard) : keyboard_(keyboard) {}
  X11Keys(const X11Keys&) = delete;
  X11Keys& operator=(const X11Keys&) = delete;

  // The first call opens and starts the keyboard, and logs the outcome;
  // calls made meanwhile wait for it, later ones return at once.
  void PageConnected();

 private:
  XtestKeyboard& keyboard_;
  std::once_flag started_;
};

}  // namespace orvanta
