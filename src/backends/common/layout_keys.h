// LayoutKeys finds, in an XKB keymap, the key that types a character and the
// level modifier keys (Shift, AltGr, the fifth-level shift) held for it, as a
// person on that layout would press them. The virtual-keyboard, portal and
// ydotool routes look key messages up here, in the keymap that will read the
// events. Compiled once; afterwards immutable, so any thread may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace orvanta {

// Keys by Linux input event code (the keymap's keycodes less 8).
struct KeyStroke {
  uint32_t code = 0;
  std::vector<uint32_t> modifiers;  // held around the key, in this order
  bool operator==(const KeyStroke&) const = default;
};

class LayoutKeys {
 public:
  // From XKB keymap text (format xkb_v1); an empty text is the default
  // layout (XKB_DEFAULT_LAYOUT and the rest, as compositors read them).
  // `active` is the layout (group) in use. Null when nothing compiles.
  static std::unique_ptr<LayoutKeys> FromText(std::string_view text, uint32_t active = 0);
  // From layout and variant names ("us,ru", "dvorak"), `active` as above.
  static std::unique_ptr<LayoutKeys> FromNames(const char* layout, const char* variant, uint32_t active = 0);
  ~LayoutKeys();
  LayoutKeys(const LayoutKeys&) = delete;
  LayoutKeys& operator=(const LayoutKeys&) = delete;

  // The key of the active layout that types `c`, at the lowest level its
  // modifier keys reach; none when no key of that layout bears it.
  std::optional<KeyStroke> Find(char32_t c) const;
  // For a shortcut (Ctrl+Z): the active layout's key for `c`, else the key
  // of the first layout that bears it, as desktops resolve shortcuts with a
  // non-Latin layout active.
  std::optional<KeyStroke> FindForShortcut(char32_t c) const;

 private:
  LayoutKeys(xkb_context* context, xkb_keymap* keymap, uint32_t active);
  std::optional<KeyStroke> findIn(uint32_t keysym, uint32_t layout) const;

  xkb_context* context_;
  xkb_keymap* keymap_;
  uint32_t active_;
  uint32_t layouts_;
  // Per modifier bit (0..31), the keycode whose press sets it, 0 for none:
  // only the level shifts (Shift, ISO_Level3_Shift, ISO_Level5_Shift).
  uint32_t level_keys_[32] = {};
};

}  // namespace orvanta
