// Keymaps for typing any text through a virtual keyboard: each distinct
// character of the text gets a key of its own in a small keymap uploaded for
// the text, so no character depends on the user's layout. Pure functions
// over plain values (they ask xkbcommon only for keysym names); any thread
// may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// One keymap and the keys that type one stretch of the text with it: key
// codes are Linux input event codes (the keymap's keycodes less 8).
struct TextChunk {
  std::string keymap;           // XKB keymap text, format xkb_v1
  std::vector<uint32_t> codes;  // one press and release each, in order
};

// The most distinct characters one keymap holds: keycodes 9 to 255, so that
// X11 programs under XWayland can read every key.
inline constexpr size_t kMaxKeysPerKeymap = 247;

// The keysym that types `c`: line feed and tab as Return and Tab (what a
// keyboard sends for them), every other character its Unicode keysym.
uint32_t KeysymForCharacter(char32_t c);

// The chunks that type UTF-8 `text` in order; each holds at most
// `max_keys` distinct characters. A byte that begins no well-formed
// character types U+FFFD. Empty text gives no chunk.
std::vector<TextChunk> PlanText(std::string_view text, size_t max_keys = kMaxKeysPerKeymap);

}  // namespace orvanta
