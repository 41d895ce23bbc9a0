// Per-event cost of in-process injection: opens the display named by DISPLAY
// through XdoInjector and times each kind of operation, printing p50 and p99
// in microseconds. Run it against Xvfb started with -noreset:
//   DISPLAY=:N build/bench/xdo_injector_bench [iterations]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tools/xdo_injector.h"

namespace {

using Clock = std::chrono::steady_clock;

void Report(const char* name, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
  std::printf("%-22s n=%-6zu p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", name, us.size(), at(0.5),
              at(0.99), us.back());
}

void Time(const char* name, int n, const std::function<orvanta::InjectResult(int)>& op) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    if (op(i) != orvanta::InjectResult::kOk) ++failed;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  Report(name, us);
  if (failed) std::printf("  (%d failed)\n", failed);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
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
  Time("move", n, [&](int i) { return injector.Move(100 + i % 500, 100 + i % 300); });
  Time("button down+up", n / 4, [&](int) {
    injector.ButtonDown(1);
    return injector.ButtonUp(1);
  });
  Time("wheel step", n, [&](int i) { return injector.Wheel(i % 2 == 0); });
  Time("key down+up (shift+a)", n / 4, [&](int) {
    injector.KeyDown("shift+a");
    return injector.KeyUp("shift+a");
  });
  // The same pairs, each message timed on its own: what one key message costs.
  Time("key down or up (shift+a)", n / 2, [&](int i) {
    return i % 2 == 0 ? injector.KeyDown("shift+a") : injector.KeyUp("shift+a");
  });
  // A name outside the injector's short way (a character libxdo reads as no
  // key name): libxdo's own path, for comparison.
  Time("key down or up (ctrl+<)", n / 2, [&](int i) {
    return i % 2 == 0 ? injector.KeyDown("ctrl+<") : injector.KeyUp("ctrl+<");
  });
  // One character at the text pace (5 ms after press and after release).
  Time("type 1 char (10 ms)", 50, [&](int) { return injector.Type("x", 10000); });
  return 0;
}
