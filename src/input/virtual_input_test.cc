// The Wayland virtual devices as a backend: when Init chooses them, and how
// the handlers drive them (the ydotool runs' effects, with the same key codes
// and the same counters).
#include "backends/common/virtual_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/input_handler.h"
#include "input/test_support.h"

namespace orvanta {
namespace {

using Runs = std::vector<FakeRunner::Argv>;
using Ops = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Answers Open as scripted and records each operation as one line.
class RecordingVirtualInput : public VirtualInput {
 public:
  OpenResult openResult = OpenResult::kReady;
  int64_t width = 1280, height = 800;
  std::string why;
  std::function<InjectResult(size_t)> answer = [](size_t) { return InjectResult::kOk; };
  int opens = 0;
  Ops ops;

  OpenResult Open(int64_t* w, int64_t* h, std::string* reason) override {
    ++opens;
    // A compositor tells its outputs also when it offers no devices.
    *w = openResult != OpenResult::kNoCompositor ? width : 0;
    *h = openResult != OpenResult::kNoCompositor ? height : 0;
    *reason = why;
    return openResult;
  }
  InjectResult Move(int64_t x, int64_t y, int64_t w, int64_t h) override {
    return note("move " + std::to_string(x) + " " + std::to_string(y) + " of " + std::to_string(w) + "x" +
                std::to_string(h));
  }
  InjectResult Button(uint32_t code, bool pressed) override {
    return note("button " + std::to_string(code) + (pressed ? " down" : " up"));
  }
  InjectResult Wheel(bool down) override { return note(down ? "wheel down" : "wheel up"); }
  InjectResult Key(uint32_t code, bool pressed) override {
    return note("key " + std::to_string(code) + (pressed ? ":1" : ":0"));
  }
  InjectResult Type(std::string_view text) override { return note("type " + std::string(text)); }

 private:
  InjectResult note(std::string op) {
    ops.push_back(std::move(op));
    return answer(ops.size() - 1);
  }
};

std::function<const char*(const char*)> Env(std::map<std::string, std::string> env) {
  return [env = std::move(env)](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

const std::map<std::string, std::string> kWayland = {{"XDG_SESSION_TYPE", "wayland"}};

TEST(VirtualInputInit, ChosenFirstOnWaylandWhenTheCompositorOffersIt) {
  using Result = VirtualInput::OpenResult;
  const Lines kYdotool = {"Display server: Wayland", "Input backend: ydotool (Wayland/uinput)"};
  const Runs kYdotoolProbes = {{"ydotool", "--help"}, {"pgrep", "-x", "ydotoold"}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Result result;
    int64_t width, height;
    int opens;
    InputBackend backend;
    Runs runs;  // every run, screen probes included
    Lines log;
  };
  const Case cases[] = {
      // The layout's size comes with the devices: no tool runs at all.
      {"offered",
       kWayland,
       Result::kReady,
       1280,
       800,
       1,
       backendWaylandVirtual,
       {},
       {"Display server: Wayland", "Input backend: wayland virtual input (in-process)", "Screen resolution: 1280x800"}},
      {"offered, no output yet",
       kWayland,
       Result::kReady,
       0,
       0,
       1,
       backendWaylandVirtual,
       {{"xdpyinfo"}, {"xrandr", "--current"}, {"wlr-randr"}},
       {"Display server: Wayland", "Input backend: wayland virtual input (in-process)",
        "Could not detect screen resolution, defaulting to 1920x1080"}},
      // A compositor without the protocols (GNOME, KDE) says so, then ydotool.
      {"not offered",
       kWayland,
       Result::kNotOffered,
       0,
       0,
       1,
       backendYdotool,
       Runs{kYdotoolProbes[0], kYdotoolProbes[1], {"xdpyinfo"}, {"xrandr", "--current"}, {"wlr-randr"}},
       {"Display server: Wayland",
        "NOTE: wayland virtual input unavailable: the compositor offers no zwlr_virtual_pointer_manager_v1",
        kYdotool[1], "Could not detect screen resolution, defaulting to 1920x1080"}},
      // ydotool on a compositor that told its outputs (two monitors): their
      // bounding box, no display tool asked.
      {"not offered, two outputs told",
       kWayland,
       Result::kNotOffered,
       2304,
       800,
       1,
       backendYdotool,
       Runs{kYdotoolProbes[0], kYdotoolProbes[1]},
       {"Display server: Wayland",
        "NOTE: wayland virtual input unavailable: the compositor offers no zwlr_virtual_pointer_manager_v1",
        kYdotool[1], "Screen resolution: 2304x800"}},
      // No compositor answered: the log is what it always was.
      {"no compositor",
       kWayland,
       Result::kNoCompositor,
       0,
       0,
       1,
       backendYdotool,
       Runs{kYdotoolProbes[0], kYdotoolProbes[1], {"xdpyinfo"}, {"xrandr", "--current"}, {"wlr-randr"}},
       {kYdotool[0], kYdotool[1], "Could not detect screen resolution, defaulting to 1920x1080"}},
      // Under X11 the compositor is never asked.
      {"x11",
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       Result::kReady,
       1280,
       800,
       0,
       backendXdotool,
       {{"xdpyinfo"}, {"xrandr", "--current"}, {"wlr-randr"}},
       {"Display server: X11", "Input backend: xdotool (X11)",
        "Could not detect screen resolution, defaulting to 1920x1080"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    runner.installed = {"xdotool", "ydotool", "pgrep"};
    RecordingVirtualInput device;
    device.openResult = c.result;
    device.width = c.width;
    device.height = c.height;
    device.why = "the compositor offers no zwlr_virtual_pointer_manager_v1";
    InputHandler handler(runner, {.compositor = &device});
    LogCapture log;
    std::string err;
    EXPECT_TRUE(handler.Init(&err, Env(c.env)));
    EXPECT_EQ(c.opens, device.opens);
    EXPECT_EQ(c.backend, handler.backend);
    EXPECT_EQ(c.runs, runner.Runs());
    EXPECT_EQ(c.log, log.Messages());
  }
}

// ydotool's arguments on a two-monitor layout the compositor told (a
// 1280x800 monitor beside a 1024x768 one). There is no /dev/uinput here, so
// no real ydotool runs: the recording runner stands for it.
TEST(YdotoolGeometry, MovesMapOntoTheCompositorsLayout) {
  FakeRunner runner;
  runner.installed = {"ydotool", "pgrep"};
  RecordingVirtualInput device;
  device.openResult = VirtualInput::OpenResult::kNotOffered;
  device.width = 2304;
  device.height = 800;
  InputHandler handler(runner, {.compositor = &device});
  LogCapture log;
  std::string err;
  ASSERT_TRUE(handler.Init(&err, Env(kWayland)));
  ASSERT_EQ(backendYdotool, handler.backend);
  runner.Clear();
  const struct {
    double x, y;
    Runs runs;
  } cases[] = {
      {0, 0, {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"}}},
      {0.5, 0.5, {{"ydotool", "mousemove", "--absolute", "-x", "1152", "-y", "400"}}},
      {0.999, 0.999, {{"ydotool", "mousemove", "--absolute", "-x", "2301", "-y", "799"}}},
      {0.75, 0.25, {{"ydotool", "mousemove", "--absolute", "-x", "1728", "-y", "200"}}},
  };
  for (const auto& c : cases) {
    runner.Clear();
    handler.HandleMouse(MouseMsg("move", c.x, c.y));
    EXPECT_EQ(c.runs, runner.Runs()) << c.x << ", " << c.y;
  }
}

struct Rig {
  RecordingVirtualInput device;
  HandlerRig rig{backendWaylandVirtual, {.compositor = &device}};
};

TEST(VirtualInputBackend, EveryMessageAsDeviceOperations) {
  struct Case {
    InputMessage msg;
    Ops ops;
  };
  const Case cases[] = {
      {MouseMsg("move", 0.5, 0.25), {"move 960 270 of 1920x1080"}},
      {MouseMsg("move", -0.001, 1.0), {"move 0 1080 of 1920x1080"}},
      {MouseMsg("down", 0.5, 0.5, 2), {"move 960 540 of 1920x1080", "button 273 down"}},
      {MouseMsg("up", 0.7, 0.7, 1), {"button 274 up"}},
      {MouseMsg("up", 0.7, 0.7, 9), {"button 272 up"}},
      {MouseMsg("scroll", 0.1, 0.1, 0, 0), {"move 192 108 of 1920x1080", "wheel up"}},
      {MouseMsg("scroll", 0.1, 0.1, 0, 240), {"move 192 108 of 1920x1080", "wheel down"}},
      {MergedScroll(0.1, 0.1, 240, 3), {"move 192 108 of 1920x1080", "wheel down", "wheel down", "wheel down"}},
      {MouseMsg("dblclick", 0, 0),
       {"move 0 0 of 1920x1080", "button 272 down", "button 272 up", "button 272 down", "button 272 up"}},
      {MouseMsg("click", 0.5, 0.5), {}},
      // Keys: the codes of the ydotool runs, modifiers pressed first and
      // released last, the key itself released at once.
      {KeyMsg("down", "a", "KeyA", {{"ctrl", true}, {"shift", true}}),
       {"key 29:1", "key 42:1", "key 30:1", "key 30:0"}},
      {KeyMsg("up", "a", "KeyA", {{"ctrl", true}, {"shift", true}}), {"key 30:0", "key 42:0", "key 29:0"}},
      {KeyMsg("up", "F11", "F11", {{"meta", true}}), {"key 87:0", "key 125:0"}},
      {KeyMsg("down", "Enter", "Enter"), {"key 28:1", "key 28:0"}},
      {KeyMsg("down", "Control", "ControlLeft"), {"key 29:1"}},
      {KeyMsg("down", "!", "Digit1", {{"shift", true}}), {"key 42:1", "key 2:1", "key 2:0"}},
      {KeyMsg("special", "ctrl_alt_del", ""), {}},
      // Text: whole, any character.
      {TextMsg("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"), {"type h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg.Type + " " + c.msg.Action + " " + c.msg.Key + c.msg.Text);
    Rig v;
    LogCapture log;
    HandleOne(v.rig.handler, c.msg);
    EXPECT_EQ(c.ops, v.device.ops);
    EXPECT_EQ(Runs{}, v.rig.runner.Runs());
    EXPECT_EQ(0u, v.rig.handler.errorCount.load());

    // The counters move as they do for the ydotool runs of the same message.
    HandlerRig ydotool(backendYdotool);
    HandleOne(ydotool.handler, c.msg);
    EXPECT_EQ(ydotool.handler.mouseCount.load(), v.rig.handler.mouseCount.load());
    EXPECT_EQ(ydotool.handler.keyCount.load(), v.rig.handler.keyCount.load());
    if (c.msg.Type == "key") {
      Ops runs;
      for (const auto& run : ydotool.runner.Runs()) runs.push_back(run[1] + " " + run[2]);
      EXPECT_EQ(runs, v.device.ops);
    }
  }
}

TEST(VirtualInputBackend, AFailedOperationCountsAsOneFailedRun) {
  Rig v;
  v.device.answer = [](size_t n) { return n == 1 ? InjectResult::kFailed : InjectResult::kOk; };
  v.rig.handler.HandleMouse(MouseMsg("down", 0.5, 0.5));  // the press fails
  HeldKeys held;
  v.rig.handler.HandleKey(KeyMsg("down", "a", "KeyA"), held);
  v.rig.handler.HandleType("ab");
  EXPECT_EQ((Ops{"move 960 540 of 1920x1080", "button 272 down", "key 30:1", "key 30:0", "type ab"}), v.device.ops);
  EXPECT_EQ(Runs{}, v.rig.runner.Runs());
  EXPECT_EQ(1u, v.rig.handler.errorCount.load());
  EXPECT_EQ(1u, v.rig.handler.mouseCount.load());
  EXPECT_EQ(1u, v.rig.handler.keyCount.load());
}

// A merged scroll on the devices: a step that fails ends the message,
// counted once; the message still counts as every step it stands for.
TEST(VirtualInputBackend, AFailedWheelStepEndsTheMergedScroll) {
  Rig v;
  v.device.answer = [](size_t n) { return n == 2 ? InjectResult::kFailed : InjectResult::kOk; };
  v.rig.handler.HandleMouse(MergedScroll(0.1, 0.1, -120, 4));
  EXPECT_EQ((Ops{"move 192 108 of 1920x1080", "wheel up", "wheel up"}), v.device.ops);
  EXPECT_EQ(1u, v.rig.handler.errorCount.load());
  EXPECT_EQ(4u, v.rig.handler.mouseCount.load());
}

// The desktop portal comes after the compositor's devices and a running
// ydotool daemon, before a ydotool without its daemon and XWayland.
TEST(PortalInit, ChosenAfterTheDevicesAndARunningYdotoolDaemon) {
  using Result = VirtualInput::OpenResult;
  const std::string kNoDevices = "NOTE: wayland virtual input unavailable: no protocols";
  const std::string kPortal = "Input backend: desktop portal (the desktop asks for consent at the first input)";
  const Lines kXWayland = {
      "Input backend: xdotool (via XWayland)", "NOTE: xdotool via XWayland only works for X11 applications.",
      "  For full Wayland support: ydotool 1.0 or later (Debian 12's ydotool is 0.1, which does not work), or a "
      "compositor with virtual keyboards (sway), or GNOME's or KDE's remote desktop"};
  const Lines kDaemonDown = {"WARNING: ydotool found but ydotoold daemon is not running.",
                             "  Start it with: sudo ydotoold &",
                             "  Or start it at each login (Debian's packages ship no systemd unit for it)",
                             "Input backend: ydotool (Wayland/uinput)"};
  auto lines = [](std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Case {
    const char* name;
    Result compositor;
    std::set<std::string> installed;
    bool daemonRunning;
    Result portal;
    int portalOpens;
    InputBackend backend;
    Lines log;
  };
  const Case cases[] = {
      // The compositor's outputs give the size, to ydotool as to the portal:
      // no probe runs.
      {"ydotool's daemon runs",
       Result::kNotOffered,
       {"ydotool", "pgrep", "xdotool"},
       true,
       Result::kReady,
       0,
       backendYdotool,
       {"Display server: Wayland", kNoDevices, "Input backend: ydotool (Wayland/uinput)",
        "Screen resolution: 1280x800"}},
      {"ydotool without its daemon",
       Result::kNotOffered,
       {"ydotool", "pgrep", "xdotool"},
       false,
       Result::kReady,
       1,
       backendDesktopPortal,
       {"Display server: Wayland", kNoDevices, kPortal, "Screen resolution: 1280x800"}},
      {"portal without a desktop that answers",
       Result::kNoCompositor,
       {"xdotool"},
       false,
       Result::kReady,
       1,
       backendDesktopPortal,
       {"Display server: Wayland", kPortal, "Could not detect screen resolution, defaulting to 1920x1080"}},
      {"portal offers no input",
       Result::kNotOffered,
       {"ydotool", "pgrep"},
       false,
       Result::kNotOffered,
       1,
       backendYdotool,
       lines({{"Display server: Wayland", kNoDevices, "NOTE: desktop portal input unavailable: no protocols"},
              kDaemonDown,
              {"Screen resolution: 1280x800"}})},
      // Without a session bus the log is what it always was.
      {"no session bus",
       Result::kNoCompositor,
       {"xdotool"},
       false,
       Result::kNoCompositor,
       1,
       backendXdotool,
       lines(
           {{"Display server: Wayland"}, kXWayland, {"Could not detect screen resolution, defaulting to 1920x1080"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner runner;
    runner.installed = c.installed;
    if (!c.daemonRunning) runner.results["pgrep"] = false;
    RecordingVirtualInput compositor;
    compositor.openResult = c.compositor;
    compositor.why = "no protocols";
    RecordingVirtualInput portal;
    portal.openResult = c.portal;
    portal.width = portal.height = 0;  // known only once its session has started
    portal.why = "no protocols";
    InputHandler handler(runner, {.compositor = &compositor, .portal = &portal});
    LogCapture log;
    std::string err;
    EXPECT_TRUE(handler.Init(&err, Env(kWayland)));
    EXPECT_EQ(c.portalOpens, portal.opens);
    EXPECT_EQ(c.backend, handler.backend);
    EXPECT_EQ(c.log, log.Messages());
  }
}

// Refused consent (or a session the desktop ended): the message that met
// it is dropped, the handler falls back once to what it would have chosen
// without the portal, and the portal is not asked again.
TEST(PortalBackend, GivingUpFallsBackOnce) {
  FakeRunner runner;
  runner.installed = {"xdotool"};
  RecordingVirtualInput compositor;
  compositor.openResult = VirtualInput::OpenResult::kNoCompositor;
  RecordingVirtualInput portal;
  InputHandler handler(runner, {.compositor = &compositor, .portal = &portal});
  std::string err;
  ASSERT_TRUE(handler.Init(&err, Env(kWayland)));
  ASSERT_EQ(backendDesktopPortal, handler.backend);

  // The first operations go through; then the user ends the session.
  portal.answer = [](size_t n) { return n < 2 ? InjectResult::kOk : InjectResult::kLost; };
  const size_t before = runner.Runs().size();
  LogCapture log;
  HeldKeys held;
  handler.HandleKey(KeyMsg("down", "a", "KeyA"), held);
  handler.HandleMouse(MouseMsg("down", 0.5, 0.5));
  handler.HandleMouse(MouseMsg("move", 0.25, 0.25));
  handler.HandleType("ok");
  EXPECT_EQ((Ops{"key 30:1", "key 30:0", "move 960 540 of 1920x1080", "button 272 down"}), portal.ops);
  const Runs all = runner.Runs();
  EXPECT_EQ((Runs{{"xdotool", "getmouselocation"},
                  {"xdotool", "mousemove", "--screen", "0", "480", "270"},
                  {"xdotool", "type", "--clearmodifiers", "--delay", "10", "ok"}}),
            Runs(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
  EXPECT_EQ(
      (Lines{"Input backend: xdotool (via XWayland)", "NOTE: xdotool via XWayland only works for X11 applications.",
             "  For full Wayland support: ydotool 1.0 or later (Debian 12's ydotool is 0.1, which does not work), or a "
             "compositor with virtual keyboards (sway), or GNOME's or KDE's remote desktop"}),
      log.Messages());
  EXPECT_EQ(backendXdotool, handler.backend);
  EXPECT_EQ(0u, handler.errorCount.load());
}

}  // namespace
}  // namespace orvanta
