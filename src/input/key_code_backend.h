// KeyCodeBackend presses keys by Linux input event code (input/keymap.h's
// keyToEvdevCode), one key per operation: the held modifiers' left keys
// first, then the key, released in reverse, and records them by their codes
// in decimal ("29" for the left Ctrl). The ydotool, Wayland virtual-device
// and portal backends derive from it and say how one key code is pressed.
// Any thread (see backend.h).
#pragma once

#include <string>
#include <vector>

#include "input/backend.h"

namespace orvanta {

class KeyCodeBackend : public InjectionBackend {
 public:
  int Key(const InputMessage& msg, HeldKeys& held) override;
  // One release per key, in the order given.
  void ReleaseKeys(const std::vector<std::string>& keys) override;

 protected:
  // One key by Linux code (decimal digits, from the key tables), pressed or
  // released.
  virtual void keyCode(const std::string& code, bool pressed) = 0;
};

}  // namespace orvanta
