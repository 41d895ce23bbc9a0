// The time of CLOCK_MONOTONIC in microseconds, the unit sd-bus gives its
// absolute timeouts in, for the loops that wait on a bus. Any thread.
#pragma once

#include <time.h>

#include <cstdint>

namespace orvanta {

inline uint64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace orvanta
