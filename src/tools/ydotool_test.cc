/*
 * Checks the argument vectors and the recognition of old help text, each with a table of cases run
 * through one loop. EXPECT_EQ lets the loop go on after a mismatch, so one run reports every
 * failing case.
 */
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

TEST(Ydotool, OldCommandLineKnownByItsHelp) {
  // Debian 12's ydotool 0.1.8, byte for byte (standard error).
  const char* kOld =
      "Usage: ydotool <cmd> <args>\nAvailable commands:\n  type\n  recorder\n  mousemove\n  key\n  click\n";
  struct Case {
    const char* help;
    bool old;
  };
  // The accepted cases include a tab indent with CRLF endings and a last line without a newline.
  // The refused ones hold a longer word, the word after other text, and empty help, which never
  // enters the loop.
  const Case cases[] = {
      {kOld, true},
      {"Available commands:\r\n\trecorder\r\n", true},
      {"  recorder", true},
      {"Usage: ydotool <cmd> <args>\nAvailable commands:\n  click\n  mousemove\n  type\n  key\n", false},
      {"  recorders\n", false},
      {"see also: recorder\n", false},
      {"", false},
  };
  // All cases share this line, so the help text is printed to show which one failed.
  for (const Case& c : cases) EXPECT_EQ(c.old, HelpIsOldCommandLine(c.help)) << c.help;
}

}  // namespace
}  // namespace orvanta::ydotool
