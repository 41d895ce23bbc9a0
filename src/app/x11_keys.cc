#include "app/x11_keys.h"

#include <string>

#include "base/log.h"

namespace orvanta {

void StartXtestKeyboard(InputHandler& input, XtestKeyboard& keyboard) {
  if (input.backend != backendXdotool) return;
  std::string why;
  if (!keyboard.Open(&why) || !keyboard.Start(&why)) {
    Logf("WARNING: the helper's keys may auto-repeat on the desktop: %s", why.c_str());
    return;
  }
  input.SetXtestKeyboard(&keyboard);
  LogLine("X11: auto-repeat off for the helper's keys (XTEST keyboard)");
}

}  // namespace orvanta
