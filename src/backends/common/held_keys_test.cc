#include "backends/common/held_keys.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Keys = std::vector<std::string>;

TEST(HeldKeys, AKeyHeldTwiceIsPressedOnceAndReleasedByItsLastHolder) {
  HeldKeys held;
  EXPECT_EQ(Keys{"42"}, held.Press("ShiftLeft", {"42"}));   // the browser's bare Shift
  EXPECT_EQ(Keys{"29"}, held.Press("KeyA", {"29", "42"}));  // Ctrl+Shift+A: Shift already down
  EXPECT_EQ(Keys{}, held.Press("KeyA", {"29", "42"}));      // a repeat holds nothing more
  EXPECT_TRUE(held.IsDown("KeyA"));
  EXPECT_EQ((Keys{"29", "42"}), held.KeysOf("KeyA"));
  EXPECT_EQ(Keys{}, held.Release("ShiftLeft"));  // KeyA still holds Shift
  EXPECT_EQ((Keys{"29", "42"}), held.Release("KeyA"));
  EXPECT_EQ(Keys{}, held.Release("KeyA"));  // not down: nothing
  EXPECT_TRUE(held.Empty());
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
  EXPECT_TRUE(held.Empty());
  EXPECT_FALSE(held.IsDown("KeyB"));
  EXPECT_EQ(Keys{}, held.TakeAll());
}

// Two pages on one desktop keyboard: each step is one page's call, with what
// it presses or releases on the desktop.
TEST(HeldKeys, SessionsSharingTheDesktopLetGoOfAKeyAtItsLastHolder) {
  DesktopKeys desktop;
  HeldKeys page1;
  HeldKeys page2;
  page1.ShareDesktop(&desktop);
  page2.ShareDesktop(&desktop);
  enum class Call { kPress, kRelease, kDrop, kTakeAll };
  struct Step {
    HeldKeys* page;
    Call call;
    std::string id;
    Keys keys;           // pressed with kPress; the key dropped with kDrop
    Keys desktopChange;  // what goes down or up on the desktop
  };
  const Step steps[] = {
      {&page1, Call::kPress, "KeyX", {"ctrl", "x"}, {"ctrl", "x"}},
      {&page2, Call::kPress, "KeyY", {"ctrl", "y"}, {"y"}},  // Ctrl is down already
      {&page1, Call::kTakeAll, "", {}, {"x"}},               // page 1 closes: Ctrl stays
      {&page2, Call::kRelease, "KeyY", {}, {"ctrl", "y"}},   // its last holder
      {&page1, Call::kPress, "ShiftLeft", {"shift"}, {"shift"}},
      {&page2, Call::kPress, "ShiftLeft", {"shift"}, {}},
      {&page1, Call::kDrop, "", {"shift"}, {}},  // page 2 still holds Shift
      {&page2, Call::kDrop, "", {"shift"}, {"shift"}},
      {&page2, Call::kDrop, "", {"shift"}, {}},  // not held: nothing
  };
  for (const Step& step : steps) {
    Keys got;
    switch (step.call) {
      case Call::kPress:
        got = step.page->Press(step.id, step.keys);
        break;
      case Call::kRelease:
        got = step.page->Release(step.id);
        break;
      case Call::kDrop:
        if (step.page->Drop(step.keys[0])) got = step.keys;
        break;
      case Call::kTakeAll:
        got = step.page->TakeAll();
        break;
    }
    EXPECT_EQ(step.desktopChange, got) << (step.page == &page1 ? "page 1 " : "page 2 ") << step.id;
    // Either record sees what the desktop holds.
    if (step.call == Call::kPress) {
      EXPECT_TRUE(page1.IsHeld(step.keys[0]) && page2.IsHeld(step.keys[0]));
    }
  }
  EXPECT_TRUE(desktop.Empty());
}

}  // namespace
}  // namespace orvanta
