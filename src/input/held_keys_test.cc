#include "input/held_keys.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Keys = std::vector<std::string>;

TEST(HeldKeys, EachKeyOnceReleasedLatestFirst) {
  HeldKeys held;
  held.Press({"ctrl"}, "a", "KeyA");
  held.Press({"ctrl", "shift"}, "b", "KeyB");  // ctrl counts once
  held.Press({}, "a", "KeyA");                 // pressed again: now the latest
  EXPECT_TRUE(held.IsHeld("shift"));
  EXPECT_EQ((Keys{"a", "b", "shift", "ctrl"}), held.TakeAll());
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(Keys{}, held.TakeAll());
}

TEST(HeldKeys, OneReleaseLetsGoWhateverPressedIt) {
  HeldKeys held;
  held.Press({"shift"}, "A", "KeyA");
  held.Press({}, "exclam", "Digit1");
  held.Release("a", "KeyA");  // the same physical key, under its other name
  held.Release("1", "Digit1");
  held.Release("ctrl");       // never pressed: nothing happens
  EXPECT_FALSE(held.IsHeld("A"));
  EXPECT_EQ(Keys{"shift"}, held.TakeAll());

  // A modifier is not a physical key of its own: a code never releases it.
  held.Press({"29"}, "30", "KeyA");
  held.Release("46", "KeyC");
  held.Release("30", "");
  EXPECT_EQ(Keys{"29"}, held.TakeAll());
}

}  // namespace
}  // namespace orvanta
