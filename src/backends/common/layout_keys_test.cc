/*
 * Checks the lookups against real layouts, which xkbcommon compiles from the XKB data installed on
 * the system, so the tests need that data. Tables pair a character with the complete stroke
 * expected, modifiers included, or with none. The codes name physical positions, which is why one
 * code recurs under different characters from layout to layout.
 */
#include "backends/common/layout_keys.h"

#include <gtest/gtest.h>

#include <ostream>

namespace orvanta {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// KeyStroke, outside the unnamed one. A shifted `a` on a US layout prints as 30+42.
void PrintTo(const KeyStroke& k, std::ostream* out) {
  *out << k.code;
  for (uint32_t m : k.modifiers) *out << "+" << m;
}

namespace {

// Linux codes of the keys the tables name.
constexpr uint32_t kShift = 42;
constexpr uint32_t kAltGr = 100;  // the right Alt: ISO_Level3_Shift where the layout has one

struct Row {
  char32_t character;
  std::optional<KeyStroke> want;  // none: no key of the active layout bears it
};

struct Layout {
  const char* layout;
  const char* variant;
  uint32_t active;
  std::vector<Row> rows;
};

// Returns an optional so that a row compares directly with what the lookups return.
std::optional<KeyStroke> K(uint32_t code, std::vector<uint32_t> modifiers = {}) {
  return KeyStroke{code, std::move(modifiers)};
}

// Covers plain, Shift and AltGr levels, and characters that have to stay unfound. The German
// layout gives none for U+00E9: a lookup matches single keysyms and does not compose dead keys.
TEST(LayoutKeys, CharactersByLayout) {
  const Layout layouts[] = {
      {"us",
       nullptr,
       0,
       {{U'a', K(30)},
        {U'A', K(30, {kShift})},
        {U'y', K(21)},
        {U'z', K(44)},
        {U'@', K(3, {kShift})},
        {U' ', K(57)},
        {U'\u00e9', std::nullopt},
        {U'\u20ac', std::nullopt}}},
      {"de",
       nullptr,
       0,
       {{U'y', K(44)},
        {U'z', K(21)},
        {U'Z', K(21, {kShift})},
        {U'@', K(16, {kAltGr})},
        {U'{', K(8, {kAltGr})},
        {U'/', K(8, {kShift})},
        {U'\u00e4', K(40)},
        {U'\u20ac', K(18, {kAltGr})},
        {U'\u00e9', std::nullopt}}},
      {"fr",
       nullptr,
       0,
       {{U'a', K(16)},
        {U'q', K(30)},
        {U'z', K(17)},
        {U'w', K(44)},
        {U'1', K(2, {kShift})},
        {U'\u00e9', K(3)},
        {U'@', K(11, {kAltGr})},
        {U'!', K(53)}}},
      // Russian active: its letters are found, the Latin ones are not.
      {"us,ru",
       nullptr,
       1,
       {{U'\u0444', K(30)}, {U'\u042f', K(44, {kShift})}, {U'a', std::nullopt}, {U'z', std::nullopt}}},
      {"us",
       "dvorak",
       0,
       {{U'a', K(30)},
        {U'o', K(31)},
        {U'e', K(32)},
        {U'z', K(53)},
        {U'Z', K(53, {kShift})},
        {U'-', K(40)},
        {U'y', K(20)}}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(std::string(l.layout) + (l.variant ? std::string("(") + l.variant + ")" : ""));
    auto keys = LayoutKeys::FromNames(l.layout, l.variant, l.active);
    ASSERT_NE(nullptr, keys);
    for (const Row& row : l.rows) {
      // Traces the code point as a number, so a failure on the euro sign shows 8364.
      SCOPED_TRACE(static_cast<uint32_t>(row.character));
      EXPECT_EQ(row.want, keys->Find(row.character));
    }
  }
}

// The rows cover a letter found in an earlier layout, in a later one and in the active one, a
// capital that keeps its Shift, and a letter that no layout bears.
TEST(LayoutKeys, ShortcutsTakeTheFirstLayoutThatBearsTheLetter) {
  struct ShortcutRow {
    const char* layout;
    uint32_t active;
    char32_t character;
    std::optional<KeyStroke> want;
  };
  const ShortcutRow rows[] = {
      {"us,ru", 1, U'z', K(44)}, {"us,ru", 1, U'T', K(20, {kShift})}, {"ru,us", 0, U'c', K(46)},
      {"de", 0, U'z', K(21)},    {"us,ru", 1, U'\u0444', K(30)},      {"ru", 0, U'z', std::nullopt},
  };
  for (const ShortcutRow& row : rows) {
    SCOPED_TRACE(std::string(row.layout) + " " + std::to_string(static_cast<uint32_t>(row.character)));
    auto keys = LayoutKeys::FromNames(row.layout, nullptr, row.active);
    // Stops the test before a null pointer is dereferenced below.
    ASSERT_NE(nullptr, keys);
    EXPECT_EQ(row.want, keys->FindForShortcut(row.character));
  }
}

TEST(LayoutKeys, KeymapText) {
  // The text a compositor hands over; a broken one compiles to nothing.
  EXPECT_EQ(nullptr, LayoutKeys::FromText("xkb_keymap { nonsense"));
  // Only compilation is checked, since the layout this gives depends on the machine.
  auto keys = LayoutKeys::FromText("");  // the environment's default
  ASSERT_NE(nullptr, keys);
}

}  // namespace
}  // namespace orvanta
