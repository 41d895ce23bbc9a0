/*
 * Sends mouse messages through InputHandler::HandleMouse and compares the exact command lines that
 * reach a fake runner, for xdotool, ydotool and no backend. Tables pair a message with its
 * expected runs, and Check plays each row on a handler of its own, so counts from one row cannot
 * leak into the next. The expected pixels are those of a 1920 by 1080 screen. The last test makes
 * the runs fail and checks what is counted then.
 */
#include <gtest/gtest.h>

#include "input/input_handler.h"
#include "input/test_support.h"

namespace orvanta {
namespace {

using Runs = std::vector<FakeRunner::Argv>;

// A message and the command lines it must lead to, in order. An empty list means that the message
// is ignored and not counted.
struct Case {
  InputMessage msg;
  Runs want;
};

// Takes the first row and one past the last, so tables of different lengths can share it. Besides
// the runs, it requires that none has a time limit or captured output, and that nothing is logged
// or counted as an error.
void Check(InputBackend backend, const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    HandlerRig rig(backend);
    LogCapture log;
    rig.handler.HandleMouse(c->msg);
    EXPECT_EQ(c->want, rig.runner.Runs()) << c->msg.Action << " " << c->msg.X << "," << c->msg.Y;
    for (const auto& call : rig.runner.Calls()) {
      EXPECT_EQ(CommandRunner::kNoTimeLimit, call.limit);
      EXPECT_FALSE(call.captured);
    }
    // A merged scroll counts as the messages it stands for.
    const uint64_t messages = c->msg.Action == "scroll" ? static_cast<uint64_t>(c->msg.wheelSteps) : 1u;
    // The count follows messages, not runs: a merged scroll of 3 steps adds 3, though xdotool gets
    // only two runs for it.
    EXPECT_EQ(c->want.empty() ? 0u : messages, rig.handler.mouseCount.load());
    EXPECT_EQ(0u, rig.handler.errorCount.load());
    EXPECT_TRUE(log.Messages().empty());
  }
}

TEST(HandleMouse, Xdotool) {
  // A pixel is the size times the fraction, truncated: 1920 * 0.9999 is 1919.808, which gives
  // 1919. 1e300 saturates to the largest 64-bit value, while -1e300 saturates to the smallest and
  // is then raised to 0. Buttons 5 and -1 fall back to the left button. Only a positive DeltaY
  // scrolls down (click 5), so 0 scrolls up (click 4). Action names are case-sensitive, so "Move"
  // runs nothing.
  const Case cases[] = {
      {MouseMsg("move", 0.5, 0.25), {{"xdotool", "mousemove", "--screen", "0", "960", "270"}}},
      {MouseMsg("move", 0.9999, 1.0), {{"xdotool", "mousemove", "--screen", "0", "1919", "1080"}}},
      // Below the screen's edge: the edge, never a "-1" that xdotool takes for
      // an option.
      {MouseMsg("move", -0.001, -0.0001), {{"xdotool", "mousemove", "--screen", "0", "0", "0"}}},
      {MouseMsg("down", -0.5, 0.5),
       {{"xdotool", "mousemove", "--screen", "0", "0", "540"}, {"xdotool", "mousedown", "1"}}},
      {MouseMsg("move", 1e300, -1e300), {{"xdotool", "mousemove", "--screen", "0", "9223372036854775807", "0"}}},
      {MouseMsg("down", 0.5, 0.5, 2),
       {{"xdotool", "mousemove", "--screen", "0", "960", "540"}, {"xdotool", "mousedown", "3"}}},
      {MouseMsg("down", 0, 0, 1), {{"xdotool", "mousemove", "--screen", "0", "0", "0"}, {"xdotool", "mousedown", "2"}}},
      {MouseMsg("down", 0, 0, 5), {{"xdotool", "mousemove", "--screen", "0", "0", "0"}, {"xdotool", "mousedown", "1"}}},
      {MouseMsg("up", 0.7, 0.7, -1), {{"xdotool", "mouseup", "1"}}},
      {MouseMsg("up", 0.7, 0.7, 1), {{"xdotool", "mouseup", "2"}}},
      {MouseMsg("scroll", 0.1, 0.1, 0, 0),
       {{"xdotool", "mousemove", "--screen", "0", "192", "108"}, {"xdotool", "click", "4"}}},
      {MouseMsg("scroll", 0.1, 0.1, 0, -3),
       {{"xdotool", "mousemove", "--screen", "0", "192", "108"}, {"xdotool", "click", "4"}}},
      {MouseMsg("scroll", 0.1, 0.1, 0, 240),
       {{"xdotool", "mousemove", "--screen", "0", "192", "108"}, {"xdotool", "click", "5"}}},
      {MouseMsg("dblclick", 0.5, 0.5, 1),
       {{"xdotool", "mousemove", "--screen", "0", "960", "540"},
        {"xdotool", "click", "--repeat", "2", "--delay", "50", "2"}}},
      // Merged wheel steps: the move, then one run of every step.
      {MergedScroll(0.1, 0.1, 1, 3),
       {{"xdotool", "mousemove", "--screen", "0", "192", "108"},
        {"xdotool", "click", "--repeat", "3", "--delay", "1", "5"}}},
      {MergedScroll(0.1, 0.1, 0, 1),
       {{"xdotool", "mousemove", "--screen", "0", "192", "108"}, {"xdotool", "click", "4"}}},
      {MouseMsg("click", 0.5, 0.5), {}},
      {MouseMsg("Move", 0.5, 0.5), {}},
      {MouseMsg("", 0.5, 0.5), {}},
  };
  Check(backendXdotool, std::begin(cases), std::end(cases));
}

TEST(HandleMouse, Ydotool) {
  // The wheel argument has the opposite sign to DeltaY: 0.5 gives -1, while 0 gives 1. A double
  // click is the move and then two runs of the button's combined press and release code.
  const Case cases[] = {
      {MouseMsg("move", 0.5, 0.25), {{"ydotool", "mousemove", "--absolute", "-x", "960", "-y", "270"}}},
      {MouseMsg("move", -0.001, -1), {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"}}},
      {MouseMsg("down", 0, 0, 0),
       {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"}, {"ydotool", "click", "0x40"}}},
      {MouseMsg("down", 0, 0, 1),
       {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"}, {"ydotool", "click", "0x42"}}},
      {MouseMsg("down", 0, 0, 2),
       {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"}, {"ydotool", "click", "0x41"}}},
      {MouseMsg("up", 0.3, 0.3, 0), {{"ydotool", "click", "0x80"}}},
      {MouseMsg("up", 0.3, 0.3, 1), {{"ydotool", "click", "0x82"}}},
      {MouseMsg("up", 0.3, 0.3, 2), {{"ydotool", "click", "0x81"}}},
      {MouseMsg("up", 0.3, 0.3, 7), {{"ydotool", "click", "0x80"}}},
      {MouseMsg("scroll", 0, 0, 0, 0),
       {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"}, {"ydotool", "mousemove", "--wheel", "-y", "1"}}},
      {MouseMsg("scroll", 0, 0, 0, 0.5),
       {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"}, {"ydotool", "mousemove", "--wheel", "-y", "-1"}}},
      // ydotool takes one step per run.
      {MergedScroll(0, 0, -1, 2),
       {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"},
        {"ydotool", "mousemove", "--wheel", "-y", "1"},
        {"ydotool", "mousemove", "--wheel", "-y", "1"}}},
      {MouseMsg("dblclick", 0.5, 0.5, 0),
       {{"ydotool", "mousemove", "--absolute", "-x", "960", "-y", "540"},
        {"ydotool", "click", "0xC0"},
        {"ydotool", "click", "0xC0"}}},
      {MouseMsg("dblclick", 0, 0, 1),
       {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"},
        {"ydotool", "click", "0xC2"},
        {"ydotool", "click", "0xC2"}}},
      {MouseMsg("dblclick", 0, 0, 2),
       {{"ydotool", "mousemove", "--absolute", "-x", "0", "-y", "0"},
        {"ydotool", "click", "0xC1"},
        {"ydotool", "click", "0xC1"}}},
      {MouseMsg("click"), {}},
  };
  Check(backendYdotool, std::begin(cases), std::end(cases));
}

TEST(HandleMouse, NoBackendDoesNothing) {
  // HandleMouse returns before it works out a position, so even actions that other backends know
  // run nothing and are not counted.
  const Case cases[] = {{MouseMsg("move", 0.5, 0.5), {}}, {MouseMsg("down"), {}}, {MouseMsg("dblclick"), {}}};
  Check(backendNone, std::begin(cases), std::end(cases));
}

TEST(HandleMouse, FailedRunsAreCountedAndTheRestStillRun) {
  HandlerRig rig(backendYdotool);
  // Makes each ydotool run fail.
  rig.runner.results = {{"ydotool", false}};
  rig.handler.HandleMouse(MouseMsg("dblclick", 0.5, 0.5));
  // A failed move does not hold back the two clicks, so there are three runs and three errors. The
  // message still counts once, because HandleMouse looks at the number of runs reported to it, not
  // at their success.
  EXPECT_EQ(3u, rig.runner.Runs().size());
  EXPECT_EQ(3u, rig.handler.errorCount.load());
  EXPECT_EQ(1u, rig.handler.mouseCount.load());
  // An unknown action reports 0 runs, so the count stays at the 1 from before.
  rig.handler.HandleMouse(MouseMsg("nothing"));
  EXPECT_EQ(1u, rig.handler.mouseCount.load());
}

}  // namespace
}  // namespace orvanta
