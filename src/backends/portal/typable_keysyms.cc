/*
 * Collects the keysyms a keymap carries, then checks text against that set one character at a
 * time. A set from KeysymsOfKeymap can serve many PlanKeysyms calls. When no context or keymap can
 * be made the set is empty, and every character then counts as missing.
 */
#include "backends/portal/typable_keysyms.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

#include "backends/common/text_keymap.h"
#include "base/utf8_text.h"

namespace orvanta {

KeysymSet KeysymsOfKeymap(std::string_view keymap_text) {
  KeysymSet keysyms;
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  if (!context) return keysyms;
  // xkbcommon reads up to a terminating NUL, which a string_view does not promise.
  const std::string text(keymap_text);
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      text.empty() ? xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                   : xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!keymap) return keysyms;
  for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap.get()); key <= xkb_keymap_max_keycode(keymap.get()); ++key) {
    // Keycodes in the range that have no key report zero levels and add nothing.
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), key, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), key, 0, level, &syms);
      for (int i = 0; i < n; ++i) keysyms.insert(syms[i]);
    }
  }
  return keysyms;
}

KeysymPlan PlanKeysyms(std::string_view text, const KeysymSet& typable) {
  KeysymPlan plan;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8(text, pos);
    // Progress rests on the decoded length, so it must never be zero.
    pos += c.length;
    const uint32_t keysym = KeysymForCharacter(c.codePoint);
    // With a and A typable, "aéA" plans a, A and one missing.
    if (typable.count(keysym) != 0) {
      plan.keysyms.push_back(keysym);
    } else {
      ++plan.missing;
    }
  }
  return plan;
}

}  // namespace orvanta
