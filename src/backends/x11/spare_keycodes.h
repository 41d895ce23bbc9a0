// SpareKeycodes lends keycodes that the keyboard mapping leaves empty to
// characters that have no key of their own, such as é on a US keymap. A
// character keeps its keycode while it is in use and for kIdle after its
// last use, so that a window that reads the mapping late (a busy client
// handles the press long after it was sent) still finds the character
// there; typing it again reuses the binding. When every spare keycode is
// lent, the one unused for longest is lent again.
//
// Bookkeeping only, over plain values: the XdoInjector changes the mapping
// as told. Not thread-safe; the injector's lock guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvanta {

// The keysyms to bind so that every character of UTF-8 `text` is on the
// keymap: one per distinct character outside `on_keymap` (the characters
// some key carries, at any level or group), in the order they first come.
// Control characters are left out: a line feed or a tab is typed as the
// key of that name.
std::vector<uint32_t> KeysymsToBind(std::string_view text, const std::unordered_set<char32_t>& on_keymap);

class SpareKeycodes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kIdle = std::chrono::seconds(5);

  struct Binding {
    int keycode;
    uint32_t keysym;
    bool operator==(const Binding&) const = default;
  };

  // The keycodes it may lend; forgets every binding. Call before Lend.
  void SetSpare(std::vector<int> keycodes);
  bool HasSpare() const { return !slots_.empty(); }
  // True when `keycode` is one it lends.
  bool Lends(int keycode) const;

  // The keycode lent to `keysym`. When `bind` is set, the keycode must first
  // be bound to it: it was empty (`previous` 0) or held the character
  // `previous`, lent longest ago. Nothing when there is no spare keycode.
  struct Lease {
    int keycode;
    bool bind;
    uint32_t previous;
  };
  std::optional<Lease> Lend(uint32_t keysym, Clock::time_point now);

  // The bindings not used since `now` - kIdle, to be undone; they are
  // forgotten here.
  std::vector<Binding> Expire(Clock::time_point now);
  // Every binding, to be undone; all forgotten.
  std::vector<Binding> TakeAll();
  // Every binding counts as used at `now`.
  void TouchAll(Clock::time_point now);
  // When the next binding falls idle; nothing when none is bound.
  std::optional<Clock::time_point> NextExpiry() const;

 private:
  struct Slot {
    int keycode;
    uint32_t keysym = 0;  // 0: not bound
    Clock::time_point lastUse;
  };
  std::vector<Slot> slots_;
};

}  // namespace orvanta
