/*
 * Compiles an XKB keymap with xkbcommon and searches it backwards, from a character to the key and
 * the modifier keys that produce it. Both factories hand a context and a compiled keymap to the
 * private constructor, which first records a key for each modifier bit that a level shift can set.
 * The lookups depend on that table: findIn turns a level's modifier mask into keys to hold, then
 * confirms the result in an xkb_state. Find searches the active layout alone, while
 * FindForShortcut goes on to the others.
 */
#include "backends/common/layout_keys.h"

#include <xkbcommon/xkbcommon.h>

#include "backends/common/evdev_code.h"

namespace orvanta {
namespace {

// X11 programs under XWayland see keycodes up to 255 only; a key above (the
// Euro key at 435 of many keymaps) is no key of theirs.
constexpr uint32_t kHighestKeycode = 255;

// Keys that shift a level, by XKB key name, the usual ones first (the
// browser presses AltGr as the right Alt, RALT): a bit several keys set
// takes the first of them.
constexpr const char* kPreferredLevelKeys[] = {"LFSH", "RTSH", "RALT", "LVL3", "MDSW"};

// Caps Lock and the latching or locking variants do not count, so a level reached only through
// them is unreachable for findIn.
bool IsLevelShift(xkb_keysym_t sym) {
  return sym == XKB_KEY_Shift_L || sym == XKB_KEY_Shift_R || sym == XKB_KEY_ISO_Level3_Shift ||
         sym == XKB_KEY_ISO_Level5_Shift;
}

// A context that keeps xkbcommon's own messages out of the log: the caller
// says what did not compile.
xkb_context* NewContext() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context) xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  return context;
}

}  // namespace

std::unique_ptr<LayoutKeys> LayoutKeys::FromText(std::string_view text, uint32_t active) {
  xkb_context* context = NewContext();
  if (!context) return nullptr;
  // The buffer variant takes a length, so `text` needs no terminating null.
  xkb_keymap* keymap = text.empty()
                           ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                           : xkb_keymap_new_from_buffer(context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
  // Until the object exists the context is still owned here and has to be released on failure.
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  return std::unique_ptr<LayoutKeys>(new LayoutKeys(context, keymap, active));
}

std::unique_ptr<LayoutKeys> LayoutKeys::FromNames(const char* layout, const char* variant, uint32_t active) {
  xkb_context* context = NewContext();
  if (!context) return nullptr;
  // The fields are rules, model, layout, variant and options; a null rules, model or options takes
  // xkbcommon's default.
  const xkb_rule_names names = {nullptr, nullptr, layout, variant, nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  return std::unique_ptr<LayoutKeys>(new LayoutKeys(context, keymap, active));
}

LayoutKeys::LayoutKeys(xkb_context* context, xkb_keymap* keymap, uint32_t active)
    : context_(context), keymap_(keymap), active_(active), layouts_(xkb_keymap_num_layouts(keymap)) {
  if (layouts_ == 0) layouts_ = 1;
  // An index past the end falls back to the first layout and is not wrapped: 3 in a keymap of two
  // layouts becomes 0.
  if (active_ >= layouts_) active_ = 0;
  // Which modifier each level-shift key sets: pressed alone, in a state of
  // its own, in the active layout.
  std::vector<xkb_keycode_t> candidates;
  for (const char* name : kPreferredLevelKeys) {
    const xkb_keycode_t code = xkb_keymap_key_by_name(keymap_, name);
    if (code != XKB_KEYCODE_INVALID) candidates.push_back(code);
  }
  // The preferred keys come up a second time here, which changes nothing because the first key to
  // claim a bit keeps it.
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_); ++code) {
    candidates.push_back(code);
  }
  for (const xkb_keycode_t code : candidates) {
    const xkb_keysym_t* syms = nullptr;
    const uint32_t layouts = xkb_keymap_num_layouts_for_key(keymap_, code);
    // Zero layouts would break the modulo below, and a keycode under the offset has no evdev code.
    if (layouts == 0 || code < kXkbKeycodeOffset) continue;
    // A key with fewer layouts than the keymap wraps around: with layout 1 active, a key of one
    // layout is read at 0. `syms` is read only when the level holds exactly one keysym.
    if (xkb_keymap_key_get_syms_by_level(keymap_, code, active_ % layouts, 0, &syms) != 1 || !IsLevelShift(syms[0])) {
      continue;
    }
    // A new state for each candidate keeps one key's modifiers from being credited to the next.
    xkb_state* state = xkb_state_new(keymap_);
    if (!state) continue;
    // Locks the active layout before the press, since the layout decides what the key does.
    xkb_state_update_mask(state, 0, 0, 0, 0, 0, active_);
    xkb_state_update_key(state, code, XKB_KEY_DOWN);
    const xkb_mod_mask_t mods = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
    xkb_state_unref(state);
    for (int bit = 0; bit < 32; ++bit) {
      if ((mods & (1u << bit)) != 0 && level_keys_[bit] == 0) level_keys_[bit] = code;
    }
  }
}

LayoutKeys::~LayoutKeys() {
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

// Keeps the stroke with the lowest level; among keys equal in level the lowest keycode wins,
// because a later key is searched only below the best level so far.
std::optional<KeyStroke> LayoutKeys::findIn(uint32_t keysym, uint32_t layout) const {
  xkb_state* state = xkb_state_new(keymap_);
  if (!state) return std::nullopt;
  std::optional<KeyStroke> best;
  xkb_level_index_t best_level = 0;
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_); ++code) {
    const uint32_t layouts = xkb_keymap_num_layouts_for_key(keymap_, code);
    if (layouts == 0 || code < kXkbKeycodeOffset || code > kHighestKeycode) continue;
    const xkb_layout_index_t key_layout = layout % layouts;
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, key_layout);
    for (xkb_level_index_t level = 0; level < levels && (!best || level < best_level); ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap_, code, key_layout, level, &syms) != 1 || syms[0] != keysym) {
        continue;
      }
      // One level can have several modifier combinations; up to eight are tried, in the order
      // xkbcommon gives them.
      xkb_mod_mask_t masks[8];
      const size_t count = xkb_keymap_key_get_mods_for_level(keymap_, code, key_layout, level, masks, 8);
      for (size_t i = 0; i < count; ++i) {
        KeyStroke stroke{code - kXkbKeycodeOffset, {}};
        bool reachable = true;
        for (int bit = 0; bit < 32 && reachable; ++bit) {
          if ((masks[i] & (1u << bit)) == 0) continue;
          // No level-shift key sets this bit, so the whole combination is dropped. A letter's
          // capital, listed under both Shift and Lock, is thus typed with Shift.
          if (level_keys_[bit] == 0)
            reachable = false;
          else
            stroke.modifiers.push_back(level_keys_[bit] - kXkbKeycodeOffset);
        }
        if (!reachable) continue;
        // What the compositor will compute: the key in that state.
        xkb_state_update_mask(state, masks[i], 0, 0, 0, 0, layout);
        // The update overwrites the whole state, so nothing remains from the mask tried before. A
        // combination that yields another keysym here is passed over.
        if (xkb_state_key_get_one_sym(state, code) != keysym) continue;
        best = std::move(stroke);
        best_level = level;
        break;
      }
    }
    // Nothing can beat the unshifted level, so the scan stops early.
    if (best && best_level == 0) break;
  }
  xkb_state_unref(state);
  return best;
}

std::optional<KeyStroke> LayoutKeys::Find(char32_t c) const {
  const xkb_keysym_t keysym = xkb_utf32_to_keysym(c);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  return findIn(keysym, active_);
}

// The other layouts are tried in keymap order, and the modifiers returned are those of the layout
// that matched. With "us,ru" and Russian active, `z` is missing from layout 1 and is found in
// layout 0 as code 44.
std::optional<KeyStroke> LayoutKeys::FindForShortcut(char32_t c) const {
  const xkb_keysym_t keysym = xkb_utf32_to_keysym(c);
  if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
  if (auto stroke = findIn(keysym, active_)) return stroke;
  for (uint32_t layout = 0; layout < layouts_; ++layout) {
    if (layout == active_) continue;
    if (auto stroke = findIn(keysym, layout)) return stroke;
  }
  return std::nullopt;
}

}  // namespace orvanta
