/*
 * Checks how InputHandler settles on a display server, an injection backend and a screen size at
 * start-up, and how it reports local activity and size changes afterwards. The environment comes
 * from a map and the tools from a FakeRunner, which answers from preset tables and records each
 * run, so the outcome doesn't depend on the desktop the tests run on. Most tests are tables: each
 * row gets a fresh runner and handler, and LogCapture is set up just before the calls whose
 * messages are compared. Log texts are compared whole and in order, so a changed message in the
 * handler needs the same change here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input/input_handler.h"
#include "input/test_support.h"
#include "tools/fake_runner.h"

namespace orvanta {
namespace {

using Env = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// The returned function keeps a reference to `env` and hands out pointers into its strings, so the
// map must outlive every call. A missing name gives null, as getenv does, which keeps "unset"
// apart from "set to nothing".
std::function<const char*(const char*)> FakeEnv(const Env& env) {
  return [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

// The rows follow the order of the decision: a session type that is exactly "x11" or "wayland"
// after lower-casing wins, then WAYLAND_DISPLAY, then DISPLAY. With "tty" the type decides
// nothing, so WAYLAND_DISPLAY gives Wayland although DISPLAY is set too. With " wayland" the
// leading space spoils the match, and DISPLAY alone makes it X11.
TEST(DisplayServer, DetectedFromTheEnvironment) {
  struct Case {
    Env env;
    DisplayServer want;
  };
  const Case cases[] = {
      {{}, displayUnknown},
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, displayX11},
      {{{"XDG_SESSION_TYPE", "X11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, displayX11},
      {{{"XDG_SESSION_TYPE", "WayLand"}, {"DISPLAY", ":0"}}, displayWayland},
      {{{"XDG_SESSION_TYPE", "wayland"}}, displayWayland},
      {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}}, displayWayland},
      {{{"XDG_SESSION_TYPE", " wayland"}, {"DISPLAY", ":0"}}, displayX11},  // not trimmed
      {{{"XDG_SESSION_TYPE", "x11 "}}, displayUnknown},
      {{{"XDG_SESSION_TYPE", ""}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}, displayUnknown},
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":1"}}, displayX11},  // empty reads as unset
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}}, displayWayland},
      {{{"DISPLAY", ":1"}}, displayX11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, detectDisplayServer(FakeEnv(c.env))) << testing::PrintToString(c.env);
  }
}

const Lines kWaylandGuidance = {
    "\xE2\x9A\xA0 WAYLAND: No input injection backend available.",
    "  Option 1 (recommended): a compositor with virtual keyboards (sway) or the desktop portal (GNOME, KDE); or "
    "ydotool 1.0 or later",
    "    (Debian 12's ydotool package is 0.1, which does not work)",
    "    sudo ydotoold &",
    "    (Requires root or membership in 'input' group)",
    "",
    "  Option 2: Install xdotool (partial support via XWayland)",
    "    sudo apt install xdotool",
    "",
    "  Input injection will not work without one of these tools.",
};

// Joins message groups in the order given, so that a row can be put together from the shared
// blocks below in the order Init logs them.
Lines Concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Init's choices: environment and installed tools against display server,
// backend, the tool runs made before the screen probes, and the log.
TEST(Init, ChoosesTheBackendAndLogsEveryDecision) {
  // Both sessions also carry the variable of the other display server, so these rows fail if the
  // session type stops taking precedence.
  const Env x11 = {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}};
  const Env wayland = {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}};
  const Env unknown = {};
  // Ends the expected log of every row: none supplies a screen size, so the width stays 0 and Init
  // falls back to the default, even when it then fails for want of a backend.
  const Lines kDefaultSize = {"Could not detect screen resolution, defaulting to 1920x1080"};
  const Lines kNoXdotool = {"WARNING: xdotool not found. Install with: sudo apt install xdotool",
                            "Input injection will not work."};
  const Lines kDaemonDown = {"WARNING: ydotool found but ydotoold daemon is not running.",
                             "  Start it with: sudo ydotoold &",
                             "  Or start it at each login (Debian's packages ship no systemd unit for it)"};
  const Lines kOldYdotool = {
      "WARNING: ydotool 0.1 (its help lists \"recorder\") speaks an older command line; install "
      "ydotool 1.0 or later"};
  // The word "recorder" is what marks the old command line; the handler goes by this text and
  // ignores the status of the help run.
  const std::string kOldHelp = "Usage: ydotool <cmd> <args>\nAvailable commands:\n  type\n  recorder\n";
  const FakeRunner::Argv kHelp = {"ydotool", "--help"};
  const Lines kXWayland = {
      "Input backend: xdotool (via XWayland)", "NOTE: xdotool via XWayland only works for X11 applications.",
      "  For full Wayland support: ydotool 1.0 or later (Debian 12's ydotool is 0.1, which does not work), or a "
      "compositor with virtual keyboards (sway), or GNOME's or KDE's remote desktop"};
  using Runs = std::vector<FakeRunner::Argv>;
  // `installed` answers the lookups and `results` sets whether a tool's runs succeed. An installed
  // tool without an entry succeeds, and one that is not installed fails: that is how the row
  // without pgrep comes to report the daemon as down. `ydotoolHelp` is what ydotool prints.
  struct Case {
    const char* name;
    Env env;
    std::set<std::string> installed;
    std::map<std::string, bool> results;
    std::string ydotoolHelp;
    DisplayServer display;
    InputBackend backend;
    Runs probes;  // runs other than the screen probes
    Lines log;
  };
  // Under Wayland the order is ydotool with its daemon, ydotool without it, then xdotool; no
  // virtual device is passed to the handler, so those routes drop out. Take ydotool 0.1 next to
  // xdotool: the lookup succeeds, the help lists "recorder", so ydotool counts as unusable and the
  // && skips pgrep. The run of getmouselocation then succeeds and xdotool is chosen. A stopped
  // daemon, by contrast, costs only a warning: ydotool is still the backend.
  const Case cases[] = {
      {"x11 with xdotool",
       x11,
       {"xdotool", "ydotool"},
       {},
       "",
       displayX11,
       backendXdotool,
       {},
       Concat({{"Display server: X11", "Input backend: xdotool (X11)"}, kDefaultSize})},
      {"x11 with only ydotool",
       x11,
       {"ydotool", "pgrep"},
       {},
       "",
       displayX11,
       backendNone,
       {},
       Concat({{"Display server: X11"}, kNoXdotool, kDefaultSize})},
      {"unknown takes the x11 path",
       unknown,
       {"xdotool"},
       {},
       "",
       displayUnknown,
       backendXdotool,
       {},
       Concat({{"Display server: unknown", "Input backend: xdotool (X11)"}, kDefaultSize})},
      {"unknown without tools",
       unknown,
       {"ydotool"},
       {},
       "",
       displayUnknown,
       backendNone,
       {},
       Concat({{"Display server: unknown"}, kNoXdotool, kDefaultSize})},
      {"wayland with both tools",
       wayland,
       {"xdotool", "ydotool", "pgrep"},
       {},
       "",
       displayWayland,
       backendYdotool,
       {kHelp, {"pgrep", "-x", "ydotoold"}},
       Concat({{"Display server: Wayland", "Input backend: ydotool (Wayland/uinput)"}, kDefaultSize})},
      {"wayland, daemon not running",
       wayland,
       {"ydotool", "pgrep"},
       {{"pgrep", false}},
       "",
       displayWayland,
       backendYdotool,
       {kHelp, {"pgrep", "-x", "ydotoold"}},
       Concat({{"Display server: Wayland"}, kDaemonDown, {"Input backend: ydotool (Wayland/uinput)"}, kDefaultSize})},
      {"wayland, pgrep missing",
       wayland,
       {"ydotool"},
       {},
       "",
       displayWayland,
       backendYdotool,
       {kHelp, {"pgrep", "-x", "ydotoold"}},
       Concat({{"Display server: Wayland"}, kDaemonDown, {"Input backend: ydotool (Wayland/uinput)"}, kDefaultSize})},
      {"wayland through xwayland",
       wayland,
       {"xdotool"},
       {},
       "",
       displayWayland,
       backendXdotool,
       {{"xdotool", "getmouselocation"}},
       Concat({{"Display server: Wayland"}, kXWayland, kDefaultSize})},
      {"wayland, no x server",
       wayland,
       {"xdotool"},
       {{"xdotool", false}},
       "",
       displayWayland,
       backendNone,
       {{"xdotool", "getmouselocation"}},
       Concat({{"Display server: Wayland"}, kWaylandGuidance, kDefaultSize})},
      {"wayland without tools",
       wayland,
       {"pgrep"},
       {},
       "",
       displayWayland,
       backendNone,
       {},
       Concat({{"Display server: Wayland"}, kWaylandGuidance, kDefaultSize})},
      // ydotool 0.1 counts as missing: xdotool is tried, and pgrep is not run.
      {"wayland, ydotool 0.1 and xwayland",
       wayland,
       {"xdotool", "ydotool", "pgrep"},
       {{"ydotool", false}},
       kOldHelp,
       displayWayland,
       backendXdotool,
       {kHelp, {"xdotool", "getmouselocation"}},
       Concat({{"Display server: Wayland"}, kOldYdotool, kXWayland, kDefaultSize})},
      {"wayland, only ydotool 0.1",
       wayland,
       {"ydotool", "pgrep"},
       {{"ydotool", false}},
       kOldHelp,
       displayWayland,
       backendNone,
       {kHelp},
       Concat({{"Display server: Wayland"}, kOldYdotool, kWaylandGuidance, kDefaultSize})},
      // A help that lists no "recorder" is a later version, whatever its status.
      {"wayland, ydotool help fails",
       wayland,
       {"ydotool", "pgrep"},
       {{"ydotool", false}},
       "Usage: ydotool <cmd> <args>\n  click\n",
       displayWayland,
       backendYdotool,
       {kHelp, {"pgrep", "-x", "ydotoold"}},
       Concat({{"Display server: Wayland", "Input backend: ydotool (Wayland/uinput)"}, kDefaultSize})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    runner.installed = c.installed;
    runner.results = c.results;
    runner.outputs = {{"ydotool", c.ydotoolHelp}};
    InputHandler handler(runner);
    LogCapture log;
    std::string err;
    bool ok = handler.Init(&err, FakeEnv(c.env));
    // Init fails exactly when no backend was found, and leaves the error text empty otherwise. An
    // undetected screen size is no failure.
    EXPECT_EQ(c.backend != backendNone, ok);
    EXPECT_EQ(c.backend != backendNone ? "" : "no input injection backend available", err);
    EXPECT_EQ(c.display, handler.displayServer);
    EXPECT_EQ(c.backend, handler.backend);
    EXPECT_EQ(c.log, log.Messages());
    Runs probes;
    for (const FakeRunner::Call& call : runner.Calls()) {
      // Screen probes capture output without combining it. The help run is captured too, but
      // combined, so it stays in the list and is checked.
      if (call.captured && !call.combined) continue;  // the screen probes
      EXPECT_EQ(InputHandler::kProbeTimeLimit, call.limit);
      // Only the help run may be combined; the other start-up probes are judged by their status
      // alone.
      EXPECT_EQ(call.argv == kHelp, call.combined);
      probes.push_back(call.argv);
    }
    EXPECT_EQ(c.probes, probes);
    // Under X11 ydotool is never looked up; under Wayland with ydotool,
    // xdotool is not.
    if (c.display != displayWayland) {
      EXPECT_EQ(std::vector<std::string>{"xdotool"}, runner.Finds());
    }
    if (c.backend == backendYdotool) {
      EXPECT_EQ(std::vector<std::string>{"ydotool"}, runner.Finds());
    }
    EXPECT_EQ(1920, handler.screenWidth);
    EXPECT_EQ(1080, handler.screenHeight);
  }
}

// The width alone decides whether a size was found. "2560xbig" reads as height 0 and is kept as
// 2560x0, whereas "x1440" reads as width 0, so both numbers are replaced and the 1440 is lost.
TEST(Init, LogsTheDetectedScreenSize) {
  struct Case {
    std::string xdpyinfo;
    Lines tail;
    int64_t width, height;
  };
  const Case cases[] = {
      {"  dimensions:    2560x1440 pixels\n", {"Screen resolution: 2560x1440"}, 2560, 1440},
      {"  dimensions:    2560x0 pixels\n", {"Screen resolution: 2560x0"}, 2560, 0},
      {"  dimensions:    2560xbig pixels\n", {"Screen resolution: 2560x0"}, 2560, 0},
      {"  dimensions:    -5x-7 pixels\n", {"Screen resolution: -5x-7"}, -5, -7},
      {"  dimensions:    x1440 pixels\n", {"Could not detect screen resolution, defaulting to 1920x1080"}, 1920, 1080},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.installed = {"xdotool", "xdpyinfo"};
    runner.outputs = {{"xdpyinfo", c.xdpyinfo}};
    InputHandler handler(runner);
    LogCapture log;
    std::string err;
    // The map is a temporary that lives until the end of this full expression, which is long
    // enough because the variables are read inside Init.
    EXPECT_TRUE(handler.Init(&err, FakeEnv({{"DISPLAY", ":0"}})));
    EXPECT_EQ(Concat({{"Display server: X11", "Input backend: xdotool (X11)"}, c.tail}), log.Messages());
    EXPECT_EQ(c.width, handler.screenWidth);
    EXPECT_EQ(c.height, handler.screenHeight);
  }
}

// Only the stub mode words its line by display server: an unknown one reads like X11, and Wayland
// gets its own text.
TEST(LocalActivity, SessionLineFollowsTheModeAndTheDisplayServer) {
  using Mode = InputHandler::LocalActivity;
  struct Case {
    Mode mode;
    DisplayServer display;
    const char* line;
  };
  const Case cases[] = {
      {Mode::kStub, displayUnknown, "Local activity detection: off (--local-activity turns it on)"},
      {Mode::kStub, displayX11, "Local activity detection: off (--local-activity turns it on)"},
      {Mode::kStub, displayWayland, "Local activity detection: stub (Wayland \xE2\x80\x94 libei not yet implemented)"},
      {Mode::kWatching, displayX11, "Local activity detection: watching X11 input devices"},
      {Mode::kX11Only, displayWayland, "NOTE: local activity detection is for X11 only"},
      {Mode::kUnavailable, displayX11, "Local activity detection: unavailable (see the warning at start-up)"},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    InputHandler handler(runner);
    // Set directly instead of through Init, so no tool has run and the check for no calls below
    // covers starting and stopping alone.
    handler.displayServer = c.display;
    handler.SetLocalActivityDetection(c.mode);
    LogCapture log;
    // The id from the start goes straight into the stop. Since one line is expected for the pair,
    // stopping must log nothing.
    handler.StopLocalActivityDetection(handler.StartLocalActivityDetection(nullptr));
    EXPECT_EQ((Lines{c.line}), log.Messages());
    EXPECT_TRUE(runner.Calls().empty());
  }
}

// Each start returns its own id, and a report calls the callback of every session still open. The
// first report raises both counters to 1; the second comes after both stops and must leave them
// there.
TEST(LocalActivity, ReachesEveryOpenSessionUntilItStops) {
  FakeRunner runner;
  InputHandler handler(runner);
  LogCapture log;
  int first = 0;
  int second = 0;
  uint64_t a = handler.StartLocalActivityDetection([&] { ++first; });
  uint64_t b = handler.StartLocalActivityDetection([&] { ++second; });
  handler.ReportLocalActivity();
  handler.StopLocalActivityDetection(b);  // the latest ends; the older one still hears
  handler.StopLocalActivityDetection(a);
  handler.ReportLocalActivity();
  EXPECT_EQ(1, first);
  EXPECT_EQ(1, second);
}

// Width and height are always written as equal numbers, so a pair that differs can only mix two
// changes. This guards CurrentScreenSize, which has to return both halves of one SetScreenSize
// while another thread is writing.
TEST(ScreenSize, ReadersNeverSeeHalfAChange) {
  FakeRunner runner;
  InputHandler handler(runner);
  // Gives the reader an equal pair from the start, before the writer has made its first change.
  handler.SetScreenSize(1, 1);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int64_t i = 2; i < 200000; ++i) handler.SetScreenSize(i, i);
    done = true;
  });
  int64_t torn = 0;
  while (!done) {
    ScreenSize size = handler.CurrentScreenSize();
    if (size.width != size.height) ++torn;
  }
  writer.join();
  EXPECT_EQ(0, torn);
  // The join makes sure the last write, with i = 199999, is in place before it is compared.
  EXPECT_EQ((ScreenSize{199999, 199999}), handler.CurrentScreenSize());
}

}  // namespace
}  // namespace orvanta
