/*
 * Runs the command-line parser over tables of argument lists and compares the outcome with what
 * each row expects. Every row is parsed into a fresh Options, so a field the arguments do not
 * touch is checked against its default. The first table covers syntax, numbers, strings and error
 * messages; the next two show that switching one boolean leaves the others as they were. The last
 * tests pin that an option given empty still counts as given, and the exact usage text.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Which members count depends on `result`: a kRun row compares the option values, a kError row
// only `err`, and a kHelp row nothing further. The zeros in the error rows therefore say nothing
// about what the parser leaves in Options.
struct ParseCase {
  std::vector<std::string> args;
  ParseResult result;
  // As wide as the option itself; the row with 70000 expects kRun, so the parser does not limit
  // the number to valid TCP ports.
  int64_t port;
  bool autoExit;
  int64_t exitDelay;
  std::string log;
  std::string serverKey;
  // Compared in full. Messages about a known or undefined option name it with one dash however it
  // was typed, so "--port=abc" reports -port, while a syntax error repeats the argument unchanged.
  std::string err;
};

TEST(Options, ParseTable) {
  // Some rows rest on rules that are easy to break. "-exit-delay" takes the next argument even
  // though "-5" starts with a dash. A repeated option keeps its last value, so ports 1 and 2 give
  // 2, but after "stray", "--" or "-" the second port is not read and 1 stays. An empty value
  // suits a string option, whereas "--port=" is a parse error.
  const ParseCase cases[] = {
      {{}, ParseResult::kRun, 9877, true, 10, "", "", ""},
      {{"--port=1234", "-exit-delay", "-5"}, ParseResult::kRun, 1234, true, -5, "", "", ""},
      {{"-port", "70000", "--log=/tmp/x", "--server-key", "k=v"},
       ParseResult::kRun,
       70000,
       true,
       10,
       "/tmp/x",
       "k=v",
       ""},
      {{"--auto-exit=false"}, ParseResult::kRun, 9877, false, 10, "", "", ""},
      {{"--auto-exit=false", "--auto-exit"}, ParseResult::kRun, 9877, true, 10, "", "", ""},
      // A boolean takes no separate value: "false" is a non-option and ends parsing.
      {{"--auto-exit", "false", "--port=1"}, ParseResult::kRun, 9877, true, 10, "", "", ""},
      {{"--port=1", "stray", "--port=2"}, ParseResult::kRun, 1, true, 10, "", "", ""},
      {{"--port=1", "--", "--port=2"}, ParseResult::kRun, 1, true, 10, "", "", ""},
      {{"--port=1", "-", "--port=2"}, ParseResult::kRun, 1, true, 10, "", "", ""},
      {{"--port=1", "--port=2"}, ParseResult::kRun, 2, true, 10, "", "", ""},
      {{"--log="}, ParseResult::kRun, 9877, true, 10, "", "", ""},
      {{"-h"}, ParseResult::kHelp, 9877, true, 10, "", "", ""},
      {{"-help"}, ParseResult::kHelp, 9877, true, 10, "", "", ""},
      {{"--help"}, ParseResult::kHelp, 9877, true, 10, "", "", ""},
      {{"--port=abc"}, ParseResult::kError, 0, true, 0, "", "", "invalid value \"abc\" for flag -port: parse error"},
      {{"--port=99999999999999999999"},
       ParseResult::kError,
       0,
       true,
       0,
       "",
       "",
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"--port="}, ParseResult::kError, 0, true, 0, "", "", "invalid value \"\" for flag -port: parse error"},
      {{"--port"}, ParseResult::kError, 0, true, 0, "", "", "flag needs an argument: -port"},
      {{"--nope"}, ParseResult::kError, 0, true, 0, "", "", "flag provided but not defined: -nope"},
      {{"---port=1"}, ParseResult::kError, 0, true, 0, "", "", "bad flag syntax: ---port=1"},
      {{"-=1"}, ParseResult::kError, 0, true, 0, "", "", "bad flag syntax: -=1"},
      {{"--auto-exit=maybe"},
       ParseResult::kError,
       0,
       true,
       0,
       "",
       "",
       "invalid boolean value \"maybe\" for -auto-exit: parse error"},
  };
  // The joined arguments appear in a failure message and tell which row broke.
  for (const ParseCase& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Options o;
    std::string err;
    // A wrong result ends the whole test here, leaving later rows unrun; the value checks below
    // carry on after a mismatch.
    ASSERT_EQ(c.result, ParseOptions(c.args, &o, &err));
    if (c.result == ParseResult::kError) {
      EXPECT_EQ(c.err, err);
      continue;
    }
    // Only kHelp rows leave here, so the defaults written in them are not compared.
    if (c.result != ParseResult::kRun) continue;
    EXPECT_EQ(c.port, o.port);
    EXPECT_EQ(c.autoExit, o.autoExit);
    EXPECT_EQ(c.exitDelay, o.exitDelay);
    EXPECT_EQ(c.log, o.log);
    EXPECT_EQ(c.serverKey, o.serverKey);
  }
}

// Each boolean is set independently of the others.
TEST(Options, BooleansAreIndependent) {
  // autoExit starts true and the other two false, so each row shows a departure from true, false,
  // false. In the last row "--coalesce-moves=0" undoes the earlier switch, because "0" is a false
  // spelling, and "--in-process" still takes effect after it.
  const struct {
    std::vector<std::string> args;
    bool autoExit;
    bool coalesceMoves;
    bool inProcess;
  } cases[] = {
      {{}, true, false, false},
      {{"--in-process"}, true, false, true},
      {{"-in-process=true", "--auto-exit=false"}, false, false, true},
      {{"--in-process", "--in-process=false"}, true, false, false},
      {{"--coalesce-moves"}, true, true, false},
      {{"-coalesce-moves=true", "--auto-exit=false"}, false, true, false},
      {{"--coalesce-moves", "--coalesce-moves=0", "--in-process"}, true, false, true},
  };
  for (const auto& c : cases) {
    // The row without arguments has no args[0] to read, hence the check for empty.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    Options o;
    std::string err;
    ASSERT_EQ(ParseResult::kRun, ParseOptions(c.args, &o, &err));
    EXPECT_EQ(c.autoExit, o.autoExit);
    EXPECT_EQ(c.coalesceMoves, o.coalesceMoves);
    EXPECT_EQ(c.inProcess, o.inProcess);
  }
}

// The last row turns both options on and then localActivity off again, which must leave
// systemEvents true.
TEST(Options, DesktopEventOptionsAreOffByDefaultAndIndependent) {
  const struct {
    std::vector<std::string> args;
    bool localActivity;
    bool systemEvents;
  } cases[] = {
      {{}, false, false},
      {{"--local-activity"}, true, false},
      {{"-system-events"}, false, true},
      {{"--local-activity", "--system-events=true", "--local-activity=false"}, false, true},
  };
  for (const auto& c : cases) {
    Options o;
    std::string err;
    ASSERT_EQ(ParseResult::kRun, ParseOptions(c.args, &o, &err));
    EXPECT_EQ(c.localActivity, o.localActivity) << c.args.size();
    EXPECT_EQ(c.systemEvents, o.systemEvents) << c.args.size();
    // Neither desktop event option may switch on in-process injection as a side effect.
    EXPECT_FALSE(o.inProcess);
  }
}

// Compares the optional itself and not its text: an unset optional differs from one holding an
// empty string, so the test fails if the parser treats an empty value as not given.
TEST(Options, AllowedOriginsRemembersBeingGiven) {
  Options o;
  std::string err;
  ASSERT_EQ(ParseResult::kRun, ParseOptions({"--allowed-origins="}, &o, &err));
  EXPECT_EQ(std::optional<std::string>(""), o.allowedOrigins);
}

// The text is compared whole, so order, indentation and the final newline all count. A string or
// int option shows its type after the name and a boolean does not; "(default ...)" appears for
// true, 10 and 9877 but not for booleans that start false. A new option needs its entry here at
// its alphabetical place.
TEST(Options, UsageTextByteForByte) {
  EXPECT_EQ(
      "Usage of ./orvanta-helper:\n"
      "  -allowed-origins string\n"
      "    \tComma-separated browser origins allowed to connect; * allows any "
      "(default: ask the user at the desktop for each new origin)\n"
      "  -auto-exit\n"
      "    \tExit automatically when browser disconnects (default true)\n"
      "  -coalesce-moves\n"
      "    \tSkip pointer moves that a newer queued move makes stale; merge queued wheel steps\n"
      "  -exit-delay int\n"
      "    \tSeconds to wait for reconnect before exiting (with --auto-exit) (default 10)\n"
      "  -in-process\n"
      "    \tInject X11 input in-process through libxdo instead of running xdotool (much lower latency)\n"
      "  -local-activity\n"
      "    \tTell pages when the local user uses the mouse or keyboard (X11)\n"
      "  -log string\n"
      "    \tLog to file\n"
      "  -port int\n"
      "    \tWebSocket server port (localhost only) (default 9877)\n"
      "  -server-key string\n"
      "    \tExpected server instance key (for identity verification)\n"
      "  -system-events\n"
      "    \tTell pages when the screen size changes, the session locks or the system sleeps\n",
      UsageText("./orvanta-helper"));
}

}  // namespace
}  // namespace orvanta
