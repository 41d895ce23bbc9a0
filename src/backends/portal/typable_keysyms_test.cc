#include "backends/portal/typable_keysyms.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <string>
#include <vector>

#include "backends/common/text_keymap.h"

namespace orvanta {
namespace {

// A keymap with a key of two levels, as layouts put a letter and its capital.
constexpr const char* kTwoLevelKeymap =
    "xkb_keymap {\n"
    "  xkb_keycodes \"k\" { minimum = 8; maximum = 10; <A> = 9; <RTRN> = 10; };\n"
    "  xkb_types \"t\" { type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2; }; };\n"
    "  xkb_compatibility \"c\" { };\n"
    "  xkb_symbols \"s\" { key <A> { type = \"TWO_LEVEL\", [ a, A ] }; key <RTRN> { [ Return ] }; };\n"
    "};\n";

TEST(KeysymsOfKeymap, EveryLevelOfEveryKey) {
  EXPECT_EQ(KeysymsOfKeymap(kTwoLevelKeymap), (KeysymSet{XKB_KEY_a, XKB_KEY_A, XKB_KEY_Return}));
  // A keymap the text-typing path builds reads back as its own characters.
  EXPECT_EQ(KeysymsOfKeymap(PlanText("x\xc3\xa9").front().keymap), (KeysymSet{XKB_KEY_x, XKB_KEY_eacute}));
  EXPECT_TRUE(KeysymsOfKeymap("xkb_keymap { not a keymap").empty());
}

TEST(PlanKeysyms, TypesWhatTheKeymapHasAndCountsTheRest) {
  const KeysymSet typable = KeysymsOfKeymap(kTwoLevelKeymap);
  struct Case {
    std::string text;
    std::vector<uint32_t> keysyms;
    int missing;
  };
  const Case cases[] = {
      {"", {}, 0},
      {"aA\n", {XKB_KEY_a, XKB_KEY_A, XKB_KEY_Return}, 0},
      // é, the euro sign and an emoji are on no key; the letters around them still go.
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
       "A",
       {XKB_KEY_a, XKB_KEY_A},
       3},
      // A tab is the Tab key, which this keymap lacks; a stray byte is U+FFFD.
      {"\ta\xff", {XKB_KEY_a}, 2},
  };
  for (const Case& c : cases) {
    const KeysymPlan plan = PlanKeysyms(c.text, typable);
    EXPECT_EQ(plan.keysyms, c.keysyms) << c.text;
    EXPECT_EQ(plan.missing, c.missing) << c.text;
  }
}

}  // namespace
}  // namespace orvanta
