/*
 * Checks how a screen size is read from the output of xdpyinfo, xrandr and wlr-randr, and how
 * start-up chooses among them. The parsers are tested as pure functions, first on captured outputs
 * and then on tables of short texts for line choice, number parsing and field splitting. The last
 * test lets InputHandler::Init probe through a fake runner, and checks both which programs were
 * asked and which size the handler ended up with.
 */
#include "input/screen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

#include "input/input_handler.h"
#include "input/test_support.h"
#include "tools/fake_runner.h"

namespace orvanta {
namespace {

// Outputs captured from the real tools under Xvfb (1280x800, and a second
// screen of 1024x768), kept beside this file. The xdpyinfo captures lack one
// line per visual (its colour-bit depth), which the parser never reads.
std::string Fixture(const std::string& name) {
  // The directory comes from the path the compiler was given for this source, so the captures must
  // still be there when the test runs.
  std::string here = __FILE__;
  std::string path = here.substr(0, here.rfind('/')) + "/testdata/" + name;
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened fails the test here with its path, but the function goes on and
  // returns an empty string.
  EXPECT_TRUE(in) << path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ScreenProbe, RealToolOutputs) {
  EXPECT_EQ((ScreenSize{1280, 800}), ParseScreenProbe(ScreenProbe::kXdpyinfo, Fixture("xdpyinfo_xvfb.txt")));
  // Two screens: the first dimensions line wins.
  EXPECT_EQ((ScreenSize{1280, 800}),
            ParseScreenProbe(ScreenProbe::kXdpyinfo, Fixture("xdpyinfo_xvfb_two_screens.txt")));
  EXPECT_EQ((ScreenSize{1280, 800}), ParseScreenProbe(ScreenProbe::kXrandr, Fixture("xrandr_current_xvfb.txt")));
  // Each tool's output means nothing to the other rules.
  EXPECT_EQ(std::nullopt, ParseScreenProbe(ScreenProbe::kXrandr, Fixture("xdpyinfo_xvfb.txt")));
  // The screen line of xrandr contains "current" too, so this rule does look at it; the line's
  // first field, "Screen", has no "x" and therefore gives no size.
  EXPECT_EQ(std::nullopt, ParseScreenProbe(ScreenProbe::kWlrRandr, Fixture("xrandr_current_xvfb.txt")));
}

TEST(ScreenProbe, LineRules) {
  using P = ScreenProbe;
  // A twenty-digit number does not fit in 64 bits, so it is expected to stop at the bound of its
  // sign.
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    P probe;
    std::string output;
    // Empty when no line qualifies, which differs from a size with a 0 in it: the latter ends the
    // search.
    std::optional<ScreenSize> want;
  };
  // For xdpyinfo the second field of a "dimensions:" line counts, and it needs exactly one "x".
  // "1920x1080x2" and "1920" fail that, so the next line is tried; "1920x1080i" passes and gives
  // height 0. After the stray byte \xC2 the text stays one field, so there is no second one to
  // read. The literals with hex escapes are split because an escape takes in every hex digit that
  // follows, and would swallow the start of "1920".
  const Case cases[] = {
      {P::kXdpyinfo, "", std::nullopt},
      {P::kXdpyinfo, "  dimensions:    1920x1080 pixels (508x285 millimeters)\n", ScreenSize{1920, 1080}},
      {P::kXdpyinfo, "dimensions:\n", std::nullopt},                            // too few fields
      {P::kXdpyinfo, "xdimensions:1920x1080 800x600\n", ScreenSize{800, 600}},  // label anywhere
      {P::kXdpyinfo, "dimensions: 1920x1080x2 px\n  dimensions: 800x600 px\n", ScreenSize{800, 600}},
      {P::kXdpyinfo, "dimensions: 1920X1080 px\n", std::nullopt},  // upper-case X
      {P::kXdpyinfo, "dimensions: 1920 px\ndimensions: 10x20\n", ScreenSize{10, 20}},
      {P::kXdpyinfo, "Dimensions: 1920x1080\n", std::nullopt},
      {P::kXdpyinfo, "dimensions:\t1920x1080\r\n", ScreenSize{1920, 1080}},  // CR separates
      {P::kXdpyinfo,
       "dimensions:\xC2\xA0"
       "1920x1080\n",
       ScreenSize{1920, 1080}},  // NBSP
      {P::kXdpyinfo,
       "dimensions:\xE3\x80\x80"
       "1920x1080\n",
       ScreenSize{1920, 1080}},  // U+3000
      {P::kXdpyinfo,
       "dimensions:\xC2"
       "1920x1080\n",
       std::nullopt},                                                   // a stray byte is no space
      {P::kXdpyinfo, "dimensions: 1920x1080i\n", ScreenSize{1920, 0}},  // ends detection anyway
      {P::kXdpyinfo, "dimensions: x1080\n", ScreenSize{0, 1080}},
      {P::kXdpyinfo, "dimensions: x\n", ScreenSize{0, 0}},
      {P::kXdpyinfo, "dimensions: +1920x-1\n", ScreenSize{1920, -1}},
      {P::kXdpyinfo, "dimensions: 99999999999999999999x-99999999999999999999\n", ScreenSize{kMax, kMin}},
      {P::kXrandr,
       "Screen 0: minimum 8 x 8, current 1920 x 1080\n"
       "HDMI-1 connected primary 1920x1080+0+0\n"
       "   2560x1440     59.95 +\n"
       "   1920x1080     60.00*+  50.00\n",
       ScreenSize{1920, 1080}},
      // Two monitors on one screen: the screen, not the first output's mode.
      {P::kXrandr,
       "Screen 0: minimum 16 x 16, current 3200 x 1080, maximum 32767 x 32767\n"
       "screen connected 1280x800+0+0 0mm x 0mm\n"
       "   1280x800       0.00*\n",
       ScreenSize{3200, 1080}},
      {P::kXrandr, "*\n", std::nullopt},
      {P::kXrandr, "  * 1024x768\n1280x1024 60.0*\n", std::nullopt},  // modes only
      {P::kXrandr, "Screen 0: minimum 8 x 8, maximum 32767 x 32767\n", std::nullopt},
      {P::kXrandr, "Screen 0: current 1920 x\n", std::nullopt},               // cut short
      {P::kXrandr, "  Screen 0: current 800 x 600\n", ScreenSize{800, 600}},  // no final comma
      {P::kWlrRandr,
       "HDMI-A-1 \"Monitor\"\n  Modes:\n    1280x720 px, 60.000000 Hz\n"
       "    1920x1080 px, 60.000000 Hz (preferred, current)\n",
       ScreenSize{1920, 1080}},
      {P::kWlrRandr, "    1920x1080 px, 60 Hz (preferred, Current)\n", std::nullopt},  // case-sensitive
      {P::kWlrRandr, "current\n", std::nullopt},
      {P::kWlrRandr, "\t2560x1440 current", ScreenSize{2560, 1440}},  // no final line feed
  };
  for (const Case& c : cases) {
    // Printed with escapes, so that tabs, carriage returns and stray bytes can be seen in a
    // failure.
    EXPECT_EQ(c.want, ParseScreenProbe(c.probe, c.output)) << testing::PrintToString(c.output);
  }
}

TEST(ScreenProbe, Dimension) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // The limit is tested before each digit is added. With 922337203685477580 read so far, a 7 still
  // fits and gives exactly the maximum, whereas for an 8 the test value (max - 8) / 10 is one
  // smaller, so the bound is returned. On the negative side an 8 still fits and a 9 does not.
  const Case cases[] = {
      {"1920", 1920},
      {"+7", 7},
      {"-0", 0},
      {"-12", -12},
      {"007", 7},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"12a", 0},
      {" 12", 0},
      {"1_000", 0},
      {"0x10", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
      {"123456789012345678901234567890", std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ParseDimension(c.text)) << c.text;
}

TEST(ScreenProbe, Fields) {
  using Fields = std::vector<std::string_view>;
  // A run of separators counts as one, and those at either end add no empty field.
  EXPECT_EQ((Fields{"a", "b", "c"}), SplitFields(" a\tb\v\f\r\n c "));
  // Split because "b" is a hex digit and would otherwise become part of the escape.
  EXPECT_EQ((Fields{"a", "b"}), SplitFields("a\xE2\x80\x83"
                                            "b"));  // EM SPACE
  EXPECT_EQ((Fields{"a\xE2\x80\x8B"
                    "b"}),
            SplitFields("a\xE2\x80\x8B"
                        "b"));  // zero width: not space
  EXPECT_EQ(Fields{}, SplitFields(" \t "));
}

// The probes run in order until one gives a size, each with the start-up
// time limit, with their standard output captured.
TEST(ScreenProbe, DetectionOrder) {
  struct Case {
    // A program missing here is still asked and appears among the calls; its run just does not
    // succeed.
    std::set<std::string> installed;
    // Whether a program's run succeeds; an installed one that is not listed does.
    std::map<std::string, bool> results;
    std::map<std::string, std::string> outputs;
    std::vector<std::string> wantPrograms;
    // A width of 0 marks the row where no probe gives a size.
    ScreenSize want;
  };
  const std::string xdpy = "  dimensions:    1280x800 pixels (325x203 millimeters)\n";
  const std::string xrandr = "Screen 0: minimum 8 x 8, current 1024 x 768, maximum 32767 x 32767\n";
  const std::string wlr = "  800x600 px, 60 Hz (current)\n";
  // Output of a failed run is ignored: in the second row xdpyinfo prints a good size but fails, so
  // xrandr's 1024 by 768 is taken. In the last row "1920x" counts as a size with height 0, so
  // detection stops there and xrandr is not asked.
  const Case cases[] = {
      {{"xdpyinfo", "xrandr", "wlr-randr"}, {}, {{"xdpyinfo", xdpy}, {"xrandr", xrandr}}, {"xdpyinfo"}, {1280, 800}},
      {{"xdpyinfo", "xrandr", "wlr-randr"},
       {{"xdpyinfo", false}},
       {{"xdpyinfo", xdpy}, {"xrandr", xrandr}},
       {"xdpyinfo", "xrandr"},
       {1024, 768}},
      {{"xrandr", "wlr-randr"},
       {},
       {{"xrandr", "nothing\n"}, {"wlr-randr", wlr}},
       {"xdpyinfo", "xrandr", "wlr-randr"},
       {800, 600}},
      {{}, {}, {}, {"xdpyinfo", "xrandr", "wlr-randr"}, {0, 0}},
      {{"xdpyinfo", "xrandr"}, {}, {{"xdpyinfo", "dimensions: 1920x\n"}, {"xrandr", xrandr}}, {"xdpyinfo"}, {1920, 0}},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.installed = c.installed;
    runner.results = c.results;
    runner.outputs = c.outputs;
    InputHandler handler(runner);
    LogCapture log;
    std::string err;
    handler.Init(&err, [](const char*) -> const char* { return nullptr; });
    std::vector<std::string> programs;
    for (const FakeRunner::Call& call : runner.Calls()) {
      // Init runs xdotool as well, which is no size probe, so the checks below do not apply to it.
      if (call.argv[0] == "xdotool") continue;
      EXPECT_TRUE(call.captured);
      EXPECT_EQ(InputHandler::kProbeTimeLimit, call.limit);
      FakeRunner::Argv want =
          call.argv[0] == "xrandr" ? FakeRunner::Argv{"xrandr", "--current"} : FakeRunner::Argv{call.argv[0]};
      EXPECT_EQ(want, call.argv);
      programs.push_back(call.argv[0]);
    }
    EXPECT_EQ(c.wantPrograms, programs);
    // With no size found, detection sets nothing and the handler must still hold 1920 by 1080.
    if (c.want.width == 0) {
      EXPECT_EQ((ScreenSize{1920, 1080}), (ScreenSize{handler.screenWidth, handler.screenHeight}));
    } else {
      EXPECT_EQ(c.want, (ScreenSize{handler.screenWidth, handler.screenHeight}));
    }
  }
}

}  // namespace
}  // namespace orvanta
