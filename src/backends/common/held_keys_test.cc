#include "backends/common/held_keys.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Keys = std::vector<std::string>;

TEST(HeldKeys, AKeyHeldTwiceIsPressedOnceAndReleasedByItsLastHolder) {
  HeldKeys held;
  EXPECT_EQ(Keys{"42"}, held.Press("ShiftLeft", {"42"}));        // the browser's bare Shift
  EXPECT_EQ(Keys{"29"}, held.Press("KeyA", {"29", "42"}));       // Ctrl+Shift+A: Shift already down
  EXPECT_EQ(Keys{}, held.Press("KeyA", {"29", "42"}));           // a repeat holds nothing more
  EXPECT_TRUE(held.IsDown("KeyA"));
  EXPECT_EQ((Keys{"29", "42"}), held.KeysOf("KeyA"));
  EXPECT_EQ(Keys{}, held.Release("ShiftLeft"));                  // KeyA still holds Shift
  EXPECT_EQ((Keys{"29", "42"}), held.Release("KeyA"));
  EXPECT_EQ(Keys{}, held.Release("KeyA"));                       // not down: nothing
  EXPECT_TRUE(held.empty());
}

TEST(HeldKeys, DropLetsGoWhateverHoldsItAndTakeAllGivesTheLatestFirst) {
  HeldKeys held;
  held.Press("ShiftLeft", {"shift"});
  held.Press("KeyB", {"ctrl", "shift", "B"});
  EXPECT_TRUE(held.Drop("shift"));  // the browser let go of Shift
  EXPECT_FALSE(held.IsHeld("shift"));
  EXPECT_FALSE(held.Drop("shift"));
  EXPECT_EQ((Keys{"ctrl", "B"}), held.KeysOf("KeyB"));
  held.Press("KeyC", {"ctrl", "c"});
  EXPECT_EQ((Keys{"c", "B", "ctrl"}), held.TakeAll());
  EXPECT_TRUE(held.empty());
  EXPECT_FALSE(held.IsDown("KeyB"));
  EXPECT_EQ(Keys{}, held.TakeAll());
}

}  // namespace
}  // namespace orvanta
