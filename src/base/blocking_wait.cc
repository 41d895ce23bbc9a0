#include "base/blocking_wait.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <thread>

#include "base/monotonic_clock.h"

namespace orvanta {
namespace {

// `deadline` as a poll(2) timeout. The steady clock is CLOCK_MONOTONIC, the
// clock the bus loops' PollTimeout counts on.
int TimeoutUntil(const WaitDeadline& deadline) {
  if (!deadline) return PollTimeout(std::numeric_limits<uint64_t>::max());
  const auto at = std::chrono::ceil<std::chrono::microseconds>(deadline->time_since_epoch()).count();
  return PollTimeout(at <= 0 ? 0 : static_cast<uint64_t>(at));
}

}  // namespace

ScopedWaitHook::ScopedWaitHook(WaitHook* hook) : previous_(wait_internal::installed_hook) {
  wait_internal::installed_hook = hook;
}

ScopedWaitHook::~ScopedWaitHook() { wait_internal::installed_hook = previous_; }

bool PollReadable(int fd, WaitDeadline deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, TimeoutUntil(deadline));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the caller's read reports it
    if (deadline && WaitClock::now() >= *deadline) return false;
  }
}

void PlainSleepUntil(WaitClock::time_point deadline) { std::this_thread::sleep_until(deadline); }

}  // namespace orvanta
