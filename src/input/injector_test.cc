// How the handlers use an in-process Injector: the same operations as the
// xdotool runs they replace, the counters, and the fall back to xdotool once
// the injector has lost the display.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "input/input_handler.h"
#include "input/test_support.h"
#include "tools/xdotool.h"

namespace orvanta {
namespace {

using Runs = std::vector<FakeRunner::Argv>;
using Ops = std::vector<std::string>;

// Records each operation as one line ("move 960 270") and answers with
// `answer`, given the operation's number counted from 0.
class RecordingInjector : public Injector {
 public:
  std::function<InjectResult(size_t)> answer = [](size_t) { return InjectResult::kOk; };
  Ops ops;

  InjectResult Move(int64_t x, int64_t y) override {
    return note("move " + std::to_string(x) + " " + std::to_string(y));
  }
  InjectResult ButtonDown(int b) override { return note("down " + std::to_string(b)); }
  InjectResult ButtonUp(int b) override { return note("up " + std::to_string(b)); }
  InjectResult Wheel(bool down) override { return note(down ? "wheel down" : "wheel up"); }
  InjectResult DoubleClick(int b) override { return note("dblclick " + std::to_string(b)); }
  InjectResult KeyDown(std::string_view combo) override { return note("keydown " + std::string(combo)); }
  InjectResult KeyUp(std::string_view combo) override { return note("keyup " + std::string(combo)); }
  InjectResult Type(std::string_view text, uint32_t delay_us) override {
    return note("type " + std::to_string(delay_us) + " " + std::string(text));
  }

 private:
  InjectResult note(std::string op) {
    ops.push_back(std::move(op));
    return answer(ops.size() - 1);
  }
};

// Every kind of operation, each message with what the injector should see.
struct Case {
  InputMessage msg;
  Ops ops;
};
const std::vector<Case>& Table() {
  static const std::vector<Case> table = {
      {MouseMsg("move", 0.5, 0.25), {"move 960 270"}},
      {MouseMsg("move", -0.001, 1.0), {"move 0 1080"}},
      {MouseMsg("down", 0.5, 0.5, 2), {"move 960 540", "down 3"}},
      {MouseMsg("up", 0.7, 0.7, 1), {"up 2"}},
      {MouseMsg("scroll", 0.1, 0.1, 0, 0), {"move 192 108", "wheel up"}},
      {MouseMsg("scroll", 0.1, 0.1, 0, 240), {"move 192 108", "wheel down"}},
      {MouseMsg("dblclick", 0, 0, 7), {"move 0 0", "dblclick 1"}},
      {MouseMsg("click", 0.5, 0.5), {}},
      {KeyMsg("down", "a", "KeyA", {{"ctrl", true}, {"shift", true}}), {"keydown ctrl+shift+a"}},
      {KeyMsg("up", "Enter", "Enter", {{"alt", true}, {"meta", true}}), {"keyup alt+super+Return"}},
      {KeyMsg("down", "\xC3\xA9", "Unknown"), {"type 12000 \xC3\xA9"}},
      {KeyMsg("up", "\xC3\xA9", "Unknown"), {}},
      {KeyMsg("down", "-", "Unknown"), {"keydown minus"}},
      {TextMsg("hello\nworld"), {"type 10000 hello\nworld"}},
      // The text itself, without the "--" that keeps xdotool from reading it
      // as an option.
      {TextMsg("-1"), {"type 10000 -1"}},
  };
  return table;
}

TEST(InProcessInjection, SameOperationsAsTheRunsNoRunsAndTheSameCounters) {
  for (const Case& c : Table()) {
    SCOPED_TRACE(c.msg.Type + " " + c.msg.Action + " " + c.msg.Key + c.msg.Text);
    RecordingInjector injector;
    HandlerRig rig(backendXdotool, {.injector = &injector});
    LogCapture log;
    HandleOne(rig.handler, c.msg);
    EXPECT_EQ(c.ops, injector.ops);
    EXPECT_EQ(Runs{}, rig.runner.Runs());

    // Without the injector the same message makes one run per operation
    // and the counters move alike.
    HandlerRig plain(backendXdotool);
    HandleOne(plain.handler, c.msg);
    EXPECT_EQ(c.ops.size(), plain.runner.Runs().size());
    EXPECT_EQ(plain.handler.mouseCount.load(), rig.handler.mouseCount.load());
    EXPECT_EQ(plain.handler.keyCount.load(), rig.handler.keyCount.load());
    EXPECT_EQ(0u, rig.handler.errorCount.load());
  }
}

TEST(InProcessInjection, AFailedCallCountsAsOneFailedRun) {
  RecordingInjector injector;
  HandlerRig rig(backendXdotool, {.injector = &injector});
  injector.answer = [](size_t n) { return n == 1 ? InjectResult::kFailed : InjectResult::kOk; };
  rig.handler.HandleMouse(MouseMsg("down", 0.5, 0.5));  // the button press fails
  HeldKeys held;
  rig.handler.HandleKey(KeyMsg("down", "a", "KeyA"), held);
  EXPECT_EQ((Ops{"move 960 540", "down 1", "keydown a"}), injector.ops);
  EXPECT_EQ(Runs{}, rig.runner.Runs());  // no retry through xdotool
  EXPECT_EQ(1u, rig.handler.errorCount.load());
  EXPECT_EQ(1u, rig.handler.mouseCount.load());
  EXPECT_EQ(1u, rig.handler.keyCount.load());
}

// From the operation that meets the loss on, each operation is the xdotool
// run it would have been without the injector, in the same order.
TEST(InProcessInjection, AfterTheDisplayIsLostEveryOperationRunsXdotool) {
  HandlerRig plain(backendXdotool);
  for (const Case& c : Table()) HandleOne(plain.handler, c.msg);
  const Runs all = plain.runner.Runs();

  for (size_t lost_at : {size_t{0}, size_t{3}, size_t{12}}) {
    SCOPED_TRACE(lost_at);
    RecordingInjector injector;
    HandlerRig rig(backendXdotool, {.injector = &injector});
    injector.answer = [&](size_t n) { return n >= lost_at ? InjectResult::kLost : InjectResult::kOk; };
    for (const Case& c : Table()) HandleOne(rig.handler, c.msg);
    EXPECT_EQ(Runs(all.begin() + static_cast<long>(lost_at), all.end()), rig.runner.Runs());
    EXPECT_EQ(plain.handler.mouseCount.load(), rig.handler.mouseCount.load());
    EXPECT_EQ(plain.handler.keyCount.load(), rig.handler.keyCount.load());
  }
}

// Merged wheel steps are that many steps after the move; once a step meets
// the lost display, one xdotool run makes every step of the message.
TEST(InProcessInjection, MergedWheelStepsAreOneStepEach) {
  RecordingInjector injector;
  HandlerRig rig(backendXdotool, {.injector = &injector});
  rig.handler.HandleMouse(MergedScroll(0.1, 0.1, 1, 3));
  EXPECT_EQ((Ops{"move 192 108", "wheel down", "wheel down", "wheel down"}), injector.ops);
  EXPECT_EQ(Runs{}, rig.runner.Runs());
  EXPECT_EQ(3u, rig.handler.mouseCount.load());

  injector.answer = [](size_t n) { return n >= 5 ? InjectResult::kLost : InjectResult::kOk; };
  rig.handler.HandleMouse(MergedScroll(0.1, 0.1, 0, 2));
  EXPECT_EQ((Runs{{"xdotool", "click", "--repeat", "2", "--delay", "1", "4"}}), rig.runner.Runs());
  EXPECT_EQ(5u, rig.handler.mouseCount.load());
}

TEST(InProcessInjection, LongTextIsTypedInTheSamePiecesAsTheRuns) {
  const std::string text = "-" + std::string(xdotool::kMaxWholeText, 'x');
  RecordingInjector injector;
  HandlerRig rig(backendXdotool, {.injector = &injector});
  rig.handler.HandleType(text);
  const auto pieces = xdotool::TypeText(text);
  ASSERT_EQ(pieces.size(), injector.ops.size());
  std::string joined;
  for (const std::string& op : injector.ops) joined += op.substr(std::string("type 10000 ").size());
  EXPECT_EQ(text, joined);
}

TEST(InProcessInjection, YdotoolBackendNeverUsesIt) {
  RecordingInjector injector;
  HandlerRig rig(backendYdotool, {.injector = &injector});
  rig.handler.HandleMouse(MouseMsg("move", 0.5, 0.5));
  HeldKeys held;
  rig.handler.HandleKey(KeyMsg("down", "a", "KeyA"), held);
  rig.handler.HandleType("ab");
  EXPECT_EQ(Ops{}, injector.ops);
  EXPECT_EQ(5u, rig.runner.Runs().size());
}

}  // namespace
}  // namespace orvanta
