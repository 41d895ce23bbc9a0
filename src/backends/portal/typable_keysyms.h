// What a desktop's own keymap can type. Desktops that take keysyms rather
// than keymaps (the remote-desktop portal) drop a keysym that no key of the
// current keymap carries, silently; the helper plans text against the keymap
// instead and counts what cannot be typed. Pure functions over plain values;
// any thread may call them.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvanta {

using KeysymSet = std::unordered_set<uint32_t>;

// Every keysym on any level of any key in the first layout of XKB keymap
// `keymap_text` (format xkb_v1); empty when the text does not compile. An
// empty text means the default layout (XKB_DEFAULT_LAYOUT and the rest, as
// compositors read them).
KeysymSet KeysymsOfKeymap(std::string_view keymap_text);

// The keysyms that type UTF-8 `text` in order (line feed and tab as Return
// and Tab), leaving out each character whose keysym is not in `typable`;
// `missing` counts those characters.
struct KeysymPlan {
  std::vector<uint32_t> keysyms;
  int missing = 0;
};
KeysymPlan PlanKeysyms(std::string_view text, const KeysymSet& typable);

}  // namespace orvanta
