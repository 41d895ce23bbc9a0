// HeldKeys records, for one session, what its key messages left pressed on
// the desktop: for each browser key that is down (by its code), the keys the
// backend pressed for it (the key, and the modifiers it held with it), and
// for each such key how many of those presses still hold it. A key goes down
// on the desktop at its first press and up when its last holder lets go, so a
// modifier pressed for two reasons (the browser's bare Shift, and a capital
// letter's Shift) is pressed once and released once. A key is whatever name
// the backend pressed it by (an xdotool key name such as "ctrl", an evdev
// code such as "29"), compared as a whole string.
// The desktop has one keyboard for every page: the records of all sessions
// share one DesktopKeys, which counts the sessions holding each key, so a key
// goes down at its first holder on the desktop and up when its last one, of
// any session, lets go (page 1 leaving does not lift the Ctrl page 2 holds).
// Not thread-safe: a session's messages are handled one at a time, and its
// teardown runs after the last; records that share a DesktopKeys are used
// under one lock (the handler's key lock).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta {

// How many sessions hold each desktop key.
class DesktopKeys {
 public:
  // One more session holds `key`; true when it was the first.
  bool Add(const std::string& key) { return ++holders_[key] == 1; }
  // One session fewer holds `key`; true when it was the last.
  bool Remove(const std::string& key);
  bool IsHeld(std::string_view key) const { return holders_.find(key) != holders_.end(); }
  bool Empty() const { return holders_.empty(); }

 private:
  std::map<std::string, int, std::less<>> holders_;
};

class HeldKeys {
 public:
  HeldKeys() = default;
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  // Counts this session's keys in `desktop` from now on (before the first
  // press; the handler does it at the session's first key). Alone, the
  // record is the whole desktop.
  void ShareDesktop(DesktopKeys* desktop) { desktop_ = desktop; }

  // The browser key `id` went down and `keys` are held for it, in order.
  // Returns those that were not held before, by any session: the ones to
  // press. A key
  // already down is a repeat, which holds nothing more: nothing changes.
  std::vector<std::string> Press(std::string_view id, const std::vector<std::string>& keys);
  // Whether the browser key `id` is down: a keydown for it is a repeat.
  bool IsDown(std::string_view id) const;
  // The keys held for the browser key `id`, in order (empty when it is not
  // down).
  std::vector<std::string> KeysOf(std::string_view id) const;
  // The browser key `id` came up: its keys lose their hold. Returns those no
  // longer held by any session, in the order pressed: the ones to release.
  std::vector<std::string> Release(std::string_view id);
  // Lets go of `key` whatever holds it in this session (the browser let go
  // of a modifier); true when it was held here and no other session holds
  // it: the one to release.
  bool Drop(std::string_view key);

  // Whether `key` is down on the desktop: held by this session or another.
  bool IsHeld(std::string_view key) const;
  bool Empty() const { return keys_.empty() && downs_.empty(); }

  // A dead key went down: the next key's character is what it composed.
  // TakeDeadKey answers whether one did since the last call, and forgets it.
  void NoteDeadKey() { dead_key_ = true; }
  bool TakeDeadKey() { return std::exchange(dead_key_, false); }

  // Every key still held that no other session holds, the latest pressed
  // first (the order to release them in), and forgets everything.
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
  // One more (or one fewer) session holds `key` on the desktop; true when it
  // goes down (up) there.
  bool addHolder(const std::string& key);
  bool removeHolder(const std::string& key);

  std::vector<Down> downs_;  // browser keys down, in the order pressed
  std::vector<Held> keys_;   // desktop keys held, in the order pressed
  bool dead_key_ = false;
  DesktopKeys* desktop_ = nullptr;
};

}  // namespace orvanta
