// HeldKeys records, for one session, what its key messages left pressed on
// the desktop: for each browser key that is down (by its code), the keys the
// backend pressed for it (the key, and the modifiers it held with it), and
// for each such key how many of those presses still hold it. A key goes down
// on the desktop at its first press and up when its last holder lets go, so a
// modifier pressed for two reasons (the browser's bare Shift, and a capital
// letter's Shift) is pressed once and released once. A key is whatever name
// the backend pressed it by (an xdotool key name such as "ctrl", an evdev
// code such as "29"), compared as a whole string.
// Not thread-safe: a session's messages are handled one at a time, and its
// teardown runs after the last.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta {

class HeldKeys {
 public:
  HeldKeys() = default;
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  // The browser key `id` went down and `keys` are held for it, in order.
  // Returns those that were not held before: the ones to press. A key
  // already down is a repeat, which holds nothing more: nothing changes.
  std::vector<std::string> Press(std::string_view id, const std::vector<std::string>& keys);
  // Whether the browser key `id` is down: a keydown for it is a repeat.
  bool IsDown(std::string_view id) const;
  // The keys held for the browser key `id`, in order (empty when it is not
  // down).
  std::vector<std::string> KeysOf(std::string_view id) const;
  // The browser key `id` came up: its keys lose their hold. Returns those no
  // longer held, in the order pressed: the ones to release.
  std::vector<std::string> Release(std::string_view id);
  // Lets go of `key` whatever holds it (the browser let go of a modifier);
  // true when it was held.
  bool Drop(std::string_view key);

  bool IsHeld(std::string_view key) const;
  bool empty() const { return keys_.empty() && downs_.empty(); }

  // A dead key went down: the next key's character is what it composed.
  // TakeDeadKey answers whether one did since the last call, and forgets it.
  void NoteDeadKey() { dead_key_ = true; }
  bool TakeDeadKey() { return std::exchange(dead_key_, false); }

  // Every key still held, the latest pressed first (the order to release
  // them in), and forgets everything.
  std::vector<std::string> TakeAll();

 private:
  struct Down {
    std::string id;
    std::vector<std::string> keys;
  };
  struct Held {
    std::string key;
    int holders = 0;
  };
  std::vector<Down> downs_;  // browser keys down, in the order pressed
  std::vector<Held> keys_;   // desktop keys held, in the order pressed
  bool dead_key_ = false;
};

}  // namespace orvanta
