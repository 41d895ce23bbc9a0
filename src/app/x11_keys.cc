#include "app/x11_keys.h"

#include <string>

#include "base/log.h"

namespace orvanta {

X11Keys::X11Keys(InputHandler& input, XtestKeyboard& keyboard) : keyboard_(keyboard) {
  if (input.backend != backendXdotool) return;
  // Set now, while no session runs: until the first page connects the
  // keyboard has nothing to restore and binds nothing.
  input.SetXtestKeyboard(&keyboard);
  used_ = true;
}

void X11Keys::PageConnected() {
  if (!used_) return;
  std::call_once(started_, [this] {
    std::string why;
    if (!keyboard_.Open(&why) || !keyboard_.Start(&why)) {
      Logf("WARNING: the helper's keys may auto-repeat on the desktop: %s", why.c_str());
      return;
    }
    LogLine("X11: auto-repeat off for the helper's keys (XTEST keyboard)");
  });
}

}  // namespace orvanta
