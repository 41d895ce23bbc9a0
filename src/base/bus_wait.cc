#include "base/bus_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/blocking_wait.h"
#include "base/monotonic_clock.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

// Waits until the bus has something to read, `until`, or (without a hook)
// `stop_fd`: 1 when stopped, 0 otherwise, a negative errno on failure.
int WaitOnBus(sd_bus* bus, uint64_t until, int stop_fd) {
  const int fd = sd_bus_get_fd(bus);
  if (fd < 0) return fd;
  const int events = sd_bus_get_events(bus);
  if (events < 0) return events;
  uint64_t bus_until = UINT64_MAX;
  if (int r = sd_bus_get_timeout(bus, &bus_until); r < 0) return r;
  until = std::min(until, bus_until);
  if (stop_fd < 0 && WaitHookInstalled()) {
    if ((events & POLLOUT) != 0) {
      // What waits to be written goes first; a local socket takes it at once.
      if (int r = sd_bus_flush(bus); r < 0) return r;
    }
    WaitDeadline deadline;
    if (until != UINT64_MAX) {
      const uint64_t now = MonotonicMicros();
      deadline = WaitClock::now() + std::chrono::microseconds(until > now ? until - now : 0);
    }
    WaitReadable(fd, deadline);
    return 0;
  }
  pollfd fds[] = {{fd, static_cast<short>(events), 0}, {stop_fd, POLLIN, 0}};
  if (RetryOnEintr([&] { return ::poll(fds, stop_fd < 0 ? 1 : 2, PollTimeout(until)); }) < 0) return -errno;
  return stop_fd >= 0 && fds[1].revents != 0 ? 1 : 0;
}

}  // namespace

BusWait ProcessBusUntil(sd_bus* bus, const std::function<bool()>& done, uint64_t until, int stop_fd, int* error) {
  for (;;) {
    if (done()) return BusWait::kDone;
    int r = sd_bus_process(bus, nullptr);
    if (r > 0) continue;
    if (r >= 0 && done()) return BusWait::kDone;
    if (r >= 0 && until != UINT64_MAX && MonotonicMicros() >= until) return BusWait::kTimedOut;
    if (r >= 0) r = WaitOnBus(bus, until, stop_fd);
    if (r == 1) return BusWait::kStopped;
    if (r < 0) {
      *error = r;
      return BusWait::kFailed;
    }
  }
}

}  // namespace orvanta
