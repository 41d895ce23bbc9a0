// HeldKeys records, for one session, the keys that its key messages pressed
// on the desktop and that nothing has released yet, so that a modifier the
// browser lets go of on its own can be released, and so that nothing stays
// down when the session ends. It knows nothing of the injection tools: a key
// is whatever name the backend pressed it by (an xdotool key name such as
// "ctrl" or "a", an evdev code such as "29"), compared as a whole string.
//
// The desktop keeps one state per key, so a key counts once however often it
// was pressed, and one release lets it go. Not thread-safe: a session's
// messages are handled one at a time, and its teardown runs after the last.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class HeldKeys {
 public:
  HeldKeys() = default;
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  // A "down" pressed `modifiers`, in order, and then `key`, the key of the
  // browser's physical key `code` (may be empty).
  void Press(const std::vector<std::string>& modifiers, const std::string& key, std::string_view code = {});

  // An "up" released `key`, together with whatever the physical key `code`
  // pressed (a key pressed as "A" with Shift may be released as "a").
  void Release(std::string_view key, std::string_view code = {});

  bool IsHeld(std::string_view key) const;
  bool empty() const { return held_.empty(); }

  // Every key still held, the latest pressed first (the order to release
  // them in), and forgets them.
  std::vector<std::string> TakeAll();

 private:
  struct Held {
    std::string key;
    std::string code;  // the physical key that pressed it; empty for a modifier
  };
  std::vector<Held> held_;  // in the order pressed, each key once
};

}  // namespace orvanta
