// The time of CLOCK_MONOTONIC in microseconds, the unit sd-bus gives its
// absolute timeouts in, for the loops that wait on a bus. Any thread.
#pragma once

#include <time.h>

#include <cstdint>
#include <limits>

namespace orvanta {

inline uint64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Milliseconds from now until the absolute MonotonicMicros time `at`,
// rounded up, as a poll timeout; -1 for none (UINT64_MAX, as sd-bus says).
inline int PollTimeout(uint64_t at) {
  if (at == UINT64_MAX) return -1;
  const uint64_t now = MonotonicMicros();
  if (at <= now) return 0;
  const uint64_t ms = (at - now + 999) / 1000;
  return ms > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                     : static_cast<int>(ms);
}

}  // namespace orvanta
