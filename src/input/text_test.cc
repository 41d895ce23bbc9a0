/*
 * Runs HandleType against a recording fake runner and compares the exact tool arguments, the error
 * count and, in some tests, the log. The xdotool tests expect the text whole or in pieces, the
 * ydotool tests one run per code point, and without a backend nothing may run. The table tests
 * build a new rig for each case, so runs and counters do not carry over.
 */
#include <gtest/gtest.h>

#include "input/input_handler.h"
#include "input/test_support.h"
#include "tools/xdotool.h"

namespace orvanta {
namespace {

using Runs = std::vector<FakeRunner::Argv>;

// Fits only text that needs no "--" before it; the "-1" case below spells its arguments out for
// that reason.
FakeRunner::Argv XType(const std::string& text) {
  return {"xdotool", "type", "--clearmodifiers", "--delay", "10", text};
}

TEST(HandleType, Xdotool) {
  struct Case {
    std::string text;
    Runs want;
    // Also the number of log messages expected, as a failed type run logs one warning.
    uint64_t errors;
  };
  // Empty text still makes one run. "\xE2\x82" and "A" are separate literals because A is a hex
  // digit and would be read as part of the escape.
  const Case cases[] = {
      {"h\xC3\xA9llo", {XType("h\xC3\xA9llo")}, 0},
      {"a\nb", {XType("a\nb")}, 0},
      {"\xE2\x82"
       "A",
       {XType("\xE2\x82"
              "A")},
       0},  // passed byte for byte
      {"", {XType("")}, 0},
      {"-1", {{"xdotool", "type", "--clearmodifiers", "--delay", "10", "--", "-1"}}, 0},
      {std::string("a\0b", 3), {XType(std::string("a\0b", 3))}, 1},  // cannot start
  };
  for (const Case& c : cases) {
    HandlerRig rig(backendXdotool);
    LogCapture log;
    rig.handler.HandleType(c.text);
    EXPECT_EQ(c.want, rig.runner.Runs()) << testing::PrintToString(c.text);
    EXPECT_EQ(c.errors, rig.handler.errorCount.load());
    EXPECT_EQ(0u, rig.handler.keyCount.load() + rig.handler.mouseCount.load());
    // A run that fails says why.
    EXPECT_EQ(c.errors, log.Messages().size());
  }
}

// Under a locale that is not UTF-8, xdotool reads the text as UTF-8 only
// with a UTF-8 LC_CTYPE: the run gets the environment changes, its
// arguments stay as they are, and a failed run logs xdotool's reason.
TEST(HandleType, XdotoolTypeRunsInTheTypeEnvironment) {
  HandlerRig rig(backendXdotool, {.typeEnvironment = {"LC_ALL", "LC_CTYPE=C.UTF-8"}});
  // Only the first line may reach the log, so "more" must not show up in the warning below.
  rig.runner.outputs["xdotool"] = "Invalid multi-byte sequence encountered\nmore\n";
  rig.runner.results["xdotool"] = false;
  LogCapture log;
  rig.handler.HandleType("h\xC3\xA9llo");
  const auto calls = rig.runner.Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(XType("h\xC3\xA9llo"), calls[0].argv);
  EXPECT_EQ((CommandRunner::EnvironmentChanges{"LC_ALL", "LC_CTYPE=C.UTF-8"}), calls[0].environment);
  EXPECT_EQ((std::vector<std::string>{
                "WARNING: xdotool type failed (exited with status 1): Invalid multi-byte sequence encountered"}),
            log.Messages());
  EXPECT_EQ(1u, rig.handler.errorCount.load());
}

TEST(HandleType, XdotoolLongTextInPieces) {
  HandlerRig rig(backendXdotool);
  // The unit is 5 bytes, so 60000 repeats give exactly 300000 bytes, too long for one argument.
  std::string text;
  while (text.size() < 300000) text += "ab\xC3\xA9-";
  rig.handler.HandleType(text);
  std::string joined;
  for (const auto& run : rig.runner.Runs()) {
    EXPECT_LE(run.back().size(), xdotool::kMaxTextPiece);
    joined += run.back();
  }
  // Joining the last arguments in run order shows that no byte is lost, doubled or moved where the
  // text is cut.
  EXPECT_EQ(text, joined);
  EXPECT_EQ(xdotool::TypeText(text).size(), rig.runner.Runs().size());
  EXPECT_EQ(5u, rig.runner.Runs().size());
}

TEST(HandleType, YdotoolOneRunPerCodePoint) {
  // U+FFFD in UTF-8. The truncated "\xE2\x82" yields two of them, one for each byte, not one for
  // the sequence.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::vector<std::string> chars;
    uint64_t errors;
  };
  const Case cases[] = {
      {"h\xC3\xA9llo", {"h", "\xC3\xA9", "l", "l", "o"}, 0},
      {"\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}, 0},
      {"e\xCC\x81", {"e", "\xCC\x81"}, 0},
      {"a\nb", {"a", "\n", "b"}, 0},
      {"\xE2\x82"
       "A",
       {R, R, "A"},
       0},
      {"\xC0"
       "A",
       {R, "A"},
       0},
      {"-", {"-"}, 0},
      {std::string("a\0b", 3), {"a", std::string(1, '\0'), "b"}, 1},  // only that character fails
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    HandlerRig rig(backendYdotool);
    rig.handler.HandleType(c.text);
    Runs want;
    for (const std::string& ch : c.chars) want.push_back({"ydotool", "type", ch});
    EXPECT_EQ(want, rig.runner.Runs()) << testing::PrintToString(c.text);
    EXPECT_EQ(c.errors, rig.handler.errorCount.load());
  }
}

TEST(HandleType, YdotoolGoesOnAfterAFailingCharacter) {
  HandlerRig rig(backendYdotool);
  // Fails just the run for "b"; the run is recorded all the same, so three runs and one error are
  // expected.
  rig.runner.decide = [](const FakeRunner::Argv& argv) { return argv.back() != "b"; };
  rig.handler.HandleType("abc");
  EXPECT_EQ((Runs{{"ydotool", "type", "a"}, {"ydotool", "type", "b"}, {"ydotool", "type", "c"}}), rig.runner.Runs());
  EXPECT_EQ(1u, rig.handler.errorCount.load());
}

TEST(HandleType, NoBackendDoesNothing) {
  HandlerRig rig(backendNone);
  LogCapture log;
  rig.handler.HandleType("hello");
  EXPECT_TRUE(rig.runner.Runs().empty());
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
}  // namespace orvanta
