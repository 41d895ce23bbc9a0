#include "tools/ydotool.h"

#include <gtest/gtest.h>

namespace orvanta::ydotool {
namespace {

TEST(Ydotool, EveryCommandLine) {
  struct Case {
    Args got;
    Args want;
  };
  const Case cases[] = {
      {MouseMove(960, 270), {"mousemove", "--absolute", "-x", "960", "-y", "270"}},
      {MouseMove(-1, 0), {"mousemove", "--absolute", "-x", "-1", "-y", "0"}},
      {Click("0xC1"), {"click", "0xC1"}},
      {WheelStep(true), {"mousemove", "--wheel", "-y", "-1"}},
      {WheelStep(false), {"mousemove", "--wheel", "-y", "1"}},
      {Key("29", true), {"key", "29:1"}},
      {Key("125", false), {"key", "125:0"}},
      {TypeCharacter("\xF0\x9F\x98\x80"), {"type", "\xF0\x9F\x98\x80"}},
      {TypeCharacter("\n"), {"type", "\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, c.got);
}

}  // namespace
}  // namespace orvanta::ydotool
