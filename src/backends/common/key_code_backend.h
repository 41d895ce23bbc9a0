// KeyCodeBackend presses keys by Linux input event code, one key per
// operation, for the routes whose keys a Wayland compositor's keymap reads
// (ydotool's uinput device, the compositor's virtual keyboard, the portal).
// A character is looked up in that keymap (backends/common/layout_keys.h): its key,
// with the level modifiers (Shift, AltGr) pressed just around it; a character
// no key of the layout bears is typed as text. Without a keymap the US key
// tables decide (backends/common/keymap.h). Named keys go by their code, bare modifiers
// by their own key. Keys go as evdev codes (keymap.h) from the lookup to the
// device; the modifiers a message reports as held (and the bare ones) are
// recorded in the session's HeldKeys by their codes' names (EvdevCodeName:
// "29" for the left Ctrl) and released when their browser key comes up.
// A non-modifier key is pressed and released at once: the compositor's
// clients repeat a key held past their delay by themselves, so a key held
// while the page waits for its key-up would run on. The page's own repeats
// (keydowns of a key already down) are pressed again, each once.
// Any thread (see backend.h); the keymap is set at start-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backends/common/backend.h"
#include "backends/common/keymap.h"
#include "backends/common/layout_keys.h"

namespace orvanta {

class KeyCodeBackend : public InjectionBackend {
 public:
  // The keymap that reads this backend's keys; null for the US tables. Set
  // before the first session.
  void SetLayout(std::shared_ptr<const LayoutKeys> layout) { layout_ = std::move(layout); }

  bool ReadsKeymap() const override { return true; }
  // The desktop's keymap, whether the compositor told it or not.
  void UseKeymap(const std::shared_ptr<const LayoutKeys>& keymap, bool told) override {
    (void)told;
    SetLayout(keymap);
  }
  int Key(const KeyMessage& msg, HeldKeys& held) override;
  // One release per key, in the order given.
  void ReleaseKeys(const std::vector<std::string>& keys) override;

 protected:
  // One key by evdev code, pressed or released.
  virtual void keyCode(EvdevCode code, bool pressed) = 0;

 private:
  // What one key message presses: `key` with `level` around it, or text.
  struct Stroke {
    EvdevCode key = kNoKey;        // kNoKey: nothing to press
    std::vector<EvdevCode> level;  // pressed only around the key
    bool exactLevel = false;       // other level keys held are let go of around it
    std::vector<EvdevCode> held;   // the message's modifiers, held until its key-up
    bool text = false;             // the character goes in as text
  };
  Stroke strokeFor(const KeyMessage& msg) const;
  // The key pressed and released, its level modifiers around it (those not
  // held already), and for a character looked up in the keymap the level
  // keys it does not want (the browser's Shift on a layout that has the
  // character unshifted) let go of around it. Returns the operations made.
  int tap(const Stroke& stroke, const HeldKeys& held);

  std::shared_ptr<const LayoutKeys> layout_;
};

}  // namespace orvanta
