#include "base/blocking_wait.h"

#include <poll.h>

#include <cerrno>
#include <thread>

namespace orvanta {
namespace {

// Milliseconds left until `deadline` for poll(2): -1 (for ever) without one,
// never negative, at most a minute (the loop then looks again).
int PollTimeout(const WaitDeadline& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - WaitClock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

}  // namespace

ScopedWaitHook::ScopedWaitHook(WaitHook* hook) : previous_(wait_internal::installed_hook) {
  wait_internal::installed_hook = hook;
}

ScopedWaitHook::~ScopedWaitHook() { wait_internal::installed_hook = previous_; }

bool PollReadable(int fd, WaitDeadline deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, PollTimeout(deadline));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the caller's read reports it
    if (deadline && WaitClock::now() >= *deadline) return false;
  }
}

void PlainSleepUntil(WaitClock::time_point deadline) { std::this_thread::sleep_until(deadline); }

}  // namespace orvanta
