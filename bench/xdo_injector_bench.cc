// Per-event cost of in-process injection: opens the display named by DISPLAY
// through XdoInjector and times each kind of operation, printing p50 and p99
// in microseconds. First it sets the injector's moves against the raw XTest
// floor (a loop on one X connection: XTestFakeMotionEvent and XFlush, the
// least a move can cost), in interleaved turns, both client-side and end to
// end: until a window covering the screen receives the MotionNotify of the
// new position on a connection of its own (a blocking read, no polling).
// Run it against Xvfb started with -noreset:
//   DISPLAY=:N build/bench/xdo_injector_bench [iterations] [rounds]
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/x11/xdo_injector.h"
#include "op_timing.h"

namespace {

using bench::At;
using bench::TimeOp;
using Clock = std::chrono::steady_clock;

// A window over the whole screen on a connection of its own: it hears of
// every position the pointer takes.
class MotionWatch {
 public:
  bool Open() {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return false;
    const int screen = DefaultScreen(dpy_);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = PointerMotionMask | StructureNotifyMask;
    Window w = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, static_cast<unsigned>(DisplayWidth(dpy_, screen)),
                             static_cast<unsigned>(DisplayHeight(dpy_, screen)), 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy_, w);
    XEvent ev;
    do XNextEvent(dpy_, &ev);
    while (ev.type != MapNotify);
    return true;
  }
  // Blocks until the server reports the pointer at (x, y); the time then.
  Clock::time_point WaitAt(int x, int y) {
    XEvent ev;
    for (;;) {
      XNextEvent(dpy_, &ev);
      if (ev.type == MotionNotify && ev.xmotion.x_root == x && ev.xmotion.y_root == y) return Clock::now();
    }
  }

 private:
  Display* dpy_ = nullptr;
};

// Injector moves against the raw XTest floor, turn by turn within each of
// `rounds` rounds; prints the rows with their targets.
void AgainstTheFloor(orvanta::XdoInjector& injector, int n, int rounds) {
  Display* raw = XOpenDisplay(nullptr);
  MotionWatch watch;
  if (raw == nullptr || !watch.Open()) {
    std::printf("cannot open the display for the raw floor\n");
    return;
  }
  constexpr int kTurn = 100;
  std::vector<double> ratios, e2eRatios, injUs, rawUs, injE2e, rawE2e;
  int seq = 0;
  auto position = [&]() {
    ++seq;
    return std::pair<int, int>{100 + seq % 700, 100 + (seq * 7) % 500};
  };
  for (int round = 0; round < rounds; ++round) {
    double injTotal = 0, rawTotal = 0, injE2eTotal = 0, rawE2eTotal = 0;
    for (int done = 0; done < n; done += kTurn) {
      // Client-side: back to back, as a stream of moves arrives.
      for (int i = 0; i < kTurn; ++i) {
        auto [x, y] = position();
        auto t0 = Clock::now();
        injector.Move(x, y);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        injUs.push_back(us);
        injTotal += us;
        watch.WaitAt(x, y);
      }
      for (int i = 0; i < kTurn; ++i) {
        auto [x, y] = position();
        auto t0 = Clock::now();
        XTestFakeMotionEvent(raw, -1, x, y, CurrentTime);
        XFlush(raw);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        rawUs.push_back(us);
        rawTotal += us;
        watch.WaitAt(x, y);
      }
      // End to end: from the call until the window hears of the position.
      for (int i = 0; i < kTurn; ++i) {
        auto [x, y] = position();
        auto t0 = Clock::now();
        injector.Move(x, y);
        double us = std::chrono::duration<double, std::micro>(watch.WaitAt(x, y) - t0).count();
        injE2e.push_back(us);
        injE2eTotal += us;
      }
      for (int i = 0; i < kTurn; ++i) {
        auto [x, y] = position();
        auto t0 = Clock::now();
        XTestFakeMotionEvent(raw, -1, x, y, CurrentTime);
        XFlush(raw);
        double us = std::chrono::duration<double, std::micro>(watch.WaitAt(x, y) - t0).count();
        rawE2e.push_back(us);
        rawE2eTotal += us;
      }
    }
    ratios.push_back(injTotal / rawTotal);
    e2eRatios.push_back(injE2eTotal / rawE2eTotal);
  }
  double ratio = At(ratios, 0.5), p99 = At(injE2e, 0.99) / 1000.0;
  std::printf("| in-process move | injector | raw XTest floor | target | |\n|---|---|---|---|---|\n");
  std::printf("| client-side time per move, p50 / p99 | %.1f / %.1f us | %.1f / %.1f us | | |\n", At(injUs, 0.5),
              At(injUs, 0.99), At(rawUs, 0.5), At(rawUs, 0.99));
  std::printf(
      "| client-side time ratio to the raw floor (median of %d interleaved rounds, spread %.3f to %.3f) | %.3f "
      "| 1 | <= 1.10 | %s |\n",
      rounds, At(ratios, 0), At(ratios, 1), ratio, ratio <= 1.10 ? "met" : "**missed**");
  std::printf(
      "| end to end (call to MotionNotify) p50 / p99 / worst | %.3f / %.3f / %.3f ms | %.3f / %.3f / %.3f ms "
      "| p99 <= 0.5 ms (quiet machine) | %s |\n",
      At(injE2e, 0.5) / 1000, p99, At(injE2e, 1) / 1000, At(rawE2e, 0.5) / 1000, At(rawE2e, 0.99) / 1000,
      At(rawE2e, 1) / 1000, p99 <= 0.5 ? "met" : "**missed**");
  std::printf(
      "| end-to-end time ratio to the raw floor (median of %d rounds, spread %.3f to %.3f) | %.3f | 1 | | |\n\n",
      rounds, At(e2eRatios, 0), At(e2eRatios, 1), At(e2eRatios, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  orvanta::XdoInjector injector;
  std::string err;
  if (!injector.Open(&err)) {
    std::fprintf(stderr, "cannot open: %s\n", err.c_str());
    return 1;
  }
  // libxdo prints to standard error whatever its quiet flag says ("ctrl+<"
  // below): silenced, as the helper does with the option on.
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, 2);
    ::close(null_fd);
  }
  AgainstTheFloor(injector, n / 2, rounds);
  auto ok = [](orvanta::InjectResult r) { return r == orvanta::InjectResult::kOk; };
  TimeOp("move", n, [&](int i) { return ok(injector.Move(100 + i % 500, 100 + i % 300)); });
  TimeOp("button down+up", n / 4, [&](int) {
    injector.ButtonDown(1);
    return ok(injector.ButtonUp(1));
  });
  TimeOp("wheel step", n, [&](int i) { return ok(injector.Wheel(i % 2 == 0)); });
  TimeOp("key down+up (shift+a)", n / 4, [&](int) {
    injector.KeyDown("shift+a");
    return ok(injector.KeyUp("shift+a"));
  });
  // The same pairs, each message timed on its own: what one key message costs.
  TimeOp("key down or up (shift+a)", n / 2,
         [&](int i) { return ok(i % 2 == 0 ? injector.KeyDown("shift+a") : injector.KeyUp("shift+a")); });
  // A name outside the injector's short way (a character libxdo reads as no
  // key name): libxdo's own path, for comparison.
  TimeOp("key down or up (ctrl+<)", n / 2,
         [&](int i) { return ok(i % 2 == 0 ? injector.KeyDown("ctrl+<") : injector.KeyUp("ctrl+<")); });
  // One character at the text pace (5 ms after press and after release).
  TimeOp("type 1 char (10 ms)", 50, [&](int) { return ok(injector.Type("x", 10000)); });
  return 0;
}
