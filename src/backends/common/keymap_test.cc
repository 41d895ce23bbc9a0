#include "backends/common/keymap.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <cctype>
#include <map>
#include <string>

namespace orvanta {
namespace {

TEST(KeyMap, NamedKeysByCode) {
  // The evdev column is the kernel's own constant for the key.
  struct Row {
    const char* code;
    const char* xdotool;
    int evdev;
  };
  const Row rows[] = {
      {"F1", "F1", KEY_F1},
      {"F2", "F2", KEY_F2},
      {"F3", "F3", KEY_F3},
      {"F4", "F4", KEY_F4},
      {"F5", "F5", KEY_F5},
      {"F6", "F6", KEY_F6},
      {"F7", "F7", KEY_F7},
      {"F8", "F8", KEY_F8},
      {"F9", "F9", KEY_F9},
      {"F10", "F10", KEY_F10},
      {"F11", "F11", KEY_F11},
      {"F12", "F12", KEY_F12},
      {"Escape", "Escape", KEY_ESC},
      {"Tab", "Tab", KEY_TAB},
      {"CapsLock", "Caps_Lock", KEY_CAPSLOCK},
      {"Backspace", "BackSpace", KEY_BACKSPACE},
      {"Enter", "Return", KEY_ENTER},
      {"Space", "space", KEY_SPACE},
      {"Insert", "Insert", KEY_INSERT},
      {"Delete", "Delete", KEY_DELETE},
      {"Home", "Home", KEY_HOME},
      {"End", "End", KEY_END},
      {"PageUp", "Prior", KEY_PAGEUP},
      {"PageDown", "Next", KEY_PAGEDOWN},
      {"ArrowUp", "Up", KEY_UP},
      {"ArrowDown", "Down", KEY_DOWN},
      {"ArrowLeft", "Left", KEY_LEFT},
      {"ArrowRight", "Right", KEY_RIGHT},
      {"PrintScreen", "Print", KEY_SYSRQ},
  };
  ASSERT_EQ(29u, std::size(rows));
  for (const Row& row : rows) {
    // The code decides for every key value that is no character.
    for (const char* key : {"", "Enter", "Control", "Unidentified"}) {
      EXPECT_EQ(row.xdotool, keyToXdotool(key, row.code)) << row.code << " " << key;
      EXPECT_EQ(static_cast<EvdevCode>(row.evdev), keyToEvdevCode(key, row.code)) << row.code << " " << key;
    }
    EXPECT_EQ(static_cast<EvdevCode>(row.evdev), NamedKeyEvdevCode(row.code));
  }
}

TEST(KeyMap, FallbackOnTheKeyValue) {
  struct Case {
    std::string key, code, xdotool;
    EvdevCode evdev;
  };
  const Case cases[] = {
      {"a", "KeyA", "a", 30},
      {"A", "KeyA", "A", 30},
      // Y and Z where a US keyboard has them.
      {"y", "KeyY", "y", 21},
      {"Y", "KeyZ", "Y", 21},
      {"z", "KeyZ", "z", 44},
      // A character wins over its code: after a dead key a browser sends
      // the composed character with the code of the key that followed.
      {"^", "Space", "asciicircum", 7},
      {"a", "Enter", "a", 30},
      {"\xC3\xAA", "KeyE", "", kNoKey},
      {"\xC3\xAA", "Space", "", kNoKey},
      {"1", "Numpad1", "1", 2},
      {"0", "Numpad0", "0", 11},
      {"9", "Digit9", "9", 10},
      // Punctuation and space: xdotool takes keysym names, never "!";
      // ydotool the US key that bears the character.
      {"!", "Digit1", "exclam", 2},
      {",", "Comma", "comma", 51},
      {" ", "Spacebar", "space", 57},
      {"+", "", "plus", 13},
      {"~", "Unknown", "asciitilde", 41},
      {"a", "enter", "a", 30},  // codes are compared case-sensitively
      {"x", "ESCAPE", "x", 45},
      {"\xC3\xA9", "KeyE", "", kNoKey},  // more than one byte: no fallback
      {"", "Unidentified", "", kNoKey},
      // Bare modifiers: no xdotool name; the left key's code, or the right
      // one's when the code says so.
      {"Control", "ControlLeft", "", 29},
      {"Control", "ControlRight", "", 97},
      {"Shift", "", "", 42},
      {"Shift", "ShiftRight", "", 54},
      {"Alt", "AltLeft", "", 56},
      {"Alt", "AltRight", "", 100},
      {"AltGraph", "AltRight", "", 100},
      {"Meta", "MetaLeft", "", 125},
      {"Meta", "MetaRight", "", 126},
      {"control", "ControlLeft", "", kNoKey},
      {"Dead", "Quote", "", kNoKey},
      {std::string(1, '\x7f'), "", std::string(1, '\x7f'), kNoKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.xdotool, keyToXdotool(c.key, c.code)) << c.key << " / " << c.code;
    EXPECT_EQ(c.evdev, keyToEvdevCode(c.key, c.code)) << c.key << " / " << c.code;
  }
}

// Every printable ASCII character against the US keymap as xkeyboard-config
// describes it: the key that bears it (the lowest keycode where several do,
// so the main block wins over the keypad and the 102nd key) and, for
// xdotool, the keysym's own name for punctuation.
TEST(KeyMap, PrintableAsciiAgainstTheUsKeymap) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  ASSERT_NE(nullptr, context);
  const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(nullptr, keymap) << "the us keymap (xkb-data) does not compile";
  std::map<char32_t, int> us_key;  // character -> evdev code
  for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap); ++kc) {
    for (xkb_level_index_t level = 0; level < 2; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, 0, level, &syms);
      for (int i = 0; i < n; ++i) {
        const char32_t c = xkb_keysym_to_utf32(syms[i]);
        // The keymap's keycodes are the kernel's plus 8.
        if (c != 0) us_key.emplace(c, static_cast<int>(kc - kXkbKeycodeOffset));
      }
    }
  }
  for (char c = ' '; c <= '~'; ++c) {
    const std::string key(1, c);
    ASSERT_TRUE(us_key.count(static_cast<char32_t>(c))) << key;
    EXPECT_EQ(static_cast<EvdevCode>(us_key[static_cast<char32_t>(c)]), keyToEvdevCode(key, "")) << key;
    if (std::isalnum(static_cast<unsigned char>(c))) {
      EXPECT_EQ(key, keyToXdotool(key, "")) << key;
    } else {
      char name[64];
      xkb_keysym_get_name(xkb_utf32_to_keysym(static_cast<char32_t>(c)), name, sizeof name);
      EXPECT_EQ(name, keyToXdotool(key, "")) << key;
    }
  }
  // A letter's capital is the same key.
  for (char c = 'A'; c <= 'Z'; ++c) {
    EXPECT_EQ(keyToEvdevCode(std::string(1, static_cast<char>(c - 'A' + 'a')), ""),
              keyToEvdevCode(std::string(1, c), ""));
  }
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
}

}  // namespace
}  // namespace orvanta
