#include "backends/common/keymap.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(KeyMap, NamedKeysByCode) {
  struct Row {
    const char* code;
    const char* xdotool;
    const char* evdev;
  };
  const Row rows[] = {
      {"F1", "F1", "59"},         {"F2", "F2", "60"},          {"F3", "F3", "61"},
      {"F4", "F4", "62"},         {"F5", "F5", "63"},          {"F6", "F6", "64"},
      {"F7", "F7", "65"},         {"F8", "F8", "66"},          {"F9", "F9", "67"},
      {"F10", "F10", "68"},       {"F11", "F11", "87"},        {"F12", "F12", "88"},
      {"Escape", "Escape", "1"},  {"Tab", "Tab", "15"},        {"CapsLock", "Caps_Lock", "58"},
      {"Backspace", "BackSpace", "14"},                        {"Enter", "Return", "28"},
      {"Space", "space", "57"},   {"Insert", "Insert", "110"}, {"Delete", "Delete", "111"},
      {"Home", "Home", "102"},    {"End", "End", "107"},       {"PageUp", "Prior", "104"},
      {"PageDown", "Next", "109"}, {"ArrowUp", "Up", "103"},   {"ArrowDown", "Down", "108"},
      {"ArrowLeft", "Left", "105"}, {"ArrowRight", "Right", "106"},
      {"PrintScreen", "Print", "99"},
  };
  ASSERT_EQ(29u, std::size(rows));
  for (const Row& row : rows) {
    // The code decides for every key value that is no character.
    for (const char* key : {"", "Enter", "Control", "Unidentified"}) {
      EXPECT_EQ(row.xdotool, keyToXdotool(key, row.code)) << row.code << " " << key;
      EXPECT_EQ(row.evdev, keyToEvdevCode(key, row.code)) << row.code << " " << key;
    }
    EXPECT_EQ(row.evdev, NamedKeyEvdevCode(row.code));
  }
}

TEST(KeyMap, FallbackOnTheKeyValue) {
  struct Case {
    std::string key, code, xdotool, evdev;
  };
  const Case cases[] = {
      {"a", "KeyA", "a", "30"},
      {"A", "KeyA", "A", "30"},
      // Y and Z where a US keyboard has them.
      {"y", "KeyY", "y", "21"},
      {"Y", "KeyZ", "Y", "21"},
      {"z", "KeyZ", "z", "44"},
      // A character wins over its code: after a dead key a browser sends
      // the composed character with the code of the key that followed.
      {"^", "Space", "asciicircum", "7"},
      {"a", "Enter", "a", "30"},
      {"\xC3\xAA", "KeyE", "", ""},
      {"\xC3\xAA", "Space", "", ""},
      {"1", "Numpad1", "1", "2"},
      {"0", "Numpad0", "0", "11"},
      {"9", "Digit9", "9", "10"},
      // Punctuation and space: xdotool takes keysym names, never "!";
      // ydotool the US key that bears the character.
      {"!", "Digit1", "exclam", "2"},
      {",", "Comma", "comma", "51"},
      {" ", "Spacebar", "space", "57"},
      {"+", "", "plus", "13"},
      {"~", "Unknown", "asciitilde", "41"},
      {"a", "enter", "a", "30"},          // codes are compared case-sensitively
      {"x", "ESCAPE", "x", "45"},
      {"\xC3\xA9", "KeyE", "", ""},       // more than one byte: no fallback
      {"", "Unidentified", "", ""},
      // Bare modifiers: no xdotool name; the left key's code, or the right
      // one's when the code says so.
      {"Control", "ControlLeft", "", "29"},
      {"Control", "ControlRight", "", "97"},
      {"Shift", "", "", "42"},
      {"Shift", "ShiftRight", "", "54"},
      {"Alt", "AltLeft", "", "56"},
      {"Alt", "AltRight", "", "100"},
      {"AltGraph", "AltRight", "", "100"},
      {"Meta", "MetaLeft", "", "125"},
      {"Meta", "MetaRight", "", "126"},
      {"control", "ControlLeft", "", ""},
      {"Dead", "Quote", "", ""},
      {std::string(1, '\x7f'), "", std::string(1, '\x7f'), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.xdotool, keyToXdotool(c.key, c.code)) << c.key << " / " << c.code;
    EXPECT_EQ(c.evdev, keyToEvdevCode(c.key, c.code)) << c.key << " / " << c.code;
  }
}

TEST(KeyMap, EveryLetterAndDigit) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const char* codes[] = {"30", "48", "46", "32", "18", "33", "34", "35", "23", "36", "37", "38", "50",
                         "49", "24", "25", "16", "19", "31", "20", "22", "47", "17", "45", "21", "44"};
  for (size_t i = 0; i < letters.size(); ++i) {
    std::string upper(1, letters[i]);
    std::string lower(1, static_cast<char>(letters[i] - 'A' + 'a'));
    EXPECT_EQ(codes[i], keyToEvdevCode(upper, "")) << upper;
    EXPECT_EQ(codes[i], keyToEvdevCode(lower, "")) << lower;
  }
  const char* digits[] = {"11", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  for (int d = 0; d <= 9; ++d) {
    EXPECT_EQ(digits[d], keyToEvdevCode(std::to_string(d), "")) << d;
  }
}

}  // namespace
}  // namespace orvanta
