// Per-event cost of in-process injection on Wayland: opens the compositor
// named by WAYLAND_DISPLAY through WaylandInput and times each kind of
// operation (each waits for the compositor's answer), then, for comparison,
// one `wtype` run per key, the usual way to type on wlroots without a daemon.
// Prints p50 and p99 in microseconds. Run it inside a wlroots session (a
// headless sway will do; see bench/README.md):
//   build/bench/wayland_input_bench [iterations]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backends/wlroots/wayland_input.h"
#include "op_timing.h"
#include "tools/posix_runner.h"

using bench::TimeOp;

int main(int argc, char** argv) {
  using orvanta::InjectResult;
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  orvanta::WaylandInput input;
  int64_t width = 0, height = 0;
  std::string why;
  if (input.Open(&width, &height, &why) != orvanta::VirtualInput::OpenResult::kReady) {
    std::fprintf(stderr, "cannot open: %s\n", why.c_str());
    return 1;
  }
  if (width <= 0 || height <= 0) {
    width = 1920;
    height = 1080;
  }
  auto ok = [](InjectResult r) { return r == InjectResult::kOk; };
  TimeOp("move", n, [&](int i) { return ok(input.Move(100 + i % 500, 100 + i % 300, width, height)); });
  TimeOp("button down+up", n / 4, [&](int) {
    input.Button(orvanta::kButtonLeft, true);
    return ok(input.Button(orvanta::kButtonLeft, false));
  });
  TimeOp("wheel step", n, [&](int i) { return ok(input.Wheel(i % 2 == 0)); });
  // One key message each: shift+a is two operations per message.
  TimeOp("key down or up (shift+a)", n / 2, [&](int i) {
    if (i % 2 == 0) return ok(input.Key(42, true)) && ok(input.Key(30, true));
    return ok(input.Key(30, false)) && ok(input.Key(42, false));
  });
  TimeOp("type 1 char (keymap)", n / 10, [&](int) { return ok(input.Type("\xC3\xA9")); });
  TimeOp("type 20 chars", n / 10, [&](int) { return ok(input.Type("Hello, w\xC3\xB6rld! 12345678")); });

  // wtype needs a UTF-8 locale.
  ::setenv("LANG", "C.UTF-8", 1);
  orvanta::PosixRunner runner;
  if (!runner.Find("wtype")) {
    std::printf("wtype not found: no comparison\n");
    return 0;
  }
  TimeOp("wtype run, one key", 50, [&](int) { return runner.Run("wtype", {"a"}).Ok(); });
  return 0;
}
