// ProcessBusUntil is the one loop that handles an sd-bus connection's
// messages (their callbacks run in it) and waits on the bus between them,
// until the caller's condition holds, a deadline passes, or a stop
// descriptor becomes readable. A thread with a wait hook (base/
// blocking_wait.h) waits through it, so a session keeps writing to its
// browser while the desktop answers; other threads poll. Called on the
// thread that owns `bus`.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>

namespace orvanta {

enum class BusWait {
  kDone,      // `done()` holds
  kTimedOut,  // `until` passed first
  kStopped,   // `stop_fd` became readable
  kFailed,    // the bus failed: *error holds the negative errno
};

// `until` is an absolute MonotonicMicros time (UINT64_MAX: none); `stop_fd`
// -1 for none (a thread with a wait hook has none). `done` is asked before
// each batch of messages and once the bus has nothing more to hand over.
BusWait ProcessBusUntil(sd_bus* bus, const std::function<bool()>& done, uint64_t until, int stop_fd, int* error);

}  // namespace orvanta
