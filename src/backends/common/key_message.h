// KeyMessage is a browser key message as a backend reads it: the key value
// and the physical key the page reported, whether it went down or up, and
// the modifiers it reports as held. It views the page's strings, so it lives
// no longer than the message it was made from. A plain value; any thread.
#pragma once

#include <string_view>

namespace orvanta {

enum class KeyAction { kDown, kUp, kOther };

struct KeyMessage {
  std::string_view key;   // the value it produced: "a", "Enter", "Control", "Dead"
  std::string_view code;  // the physical key: "KeyA", "Enter", "ControlLeft"
  KeyAction action = KeyAction::kOther;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;

  // Whether the modifier `name` ("ctrl", "shift", "alt" or "meta") is held.
  bool Held(std::string_view name) const {
    if (name == "ctrl") return ctrl;
    if (name == "shift") return shift;
    if (name == "alt") return alt;
    if (name == "meta") return meta;
    return false;
  }
};

}  // namespace orvanta
