// How notices that the person at the desktop is active reach the open
// sessions. ActivityRateLimit is one session's rule: the first notice at once,
// then at most one per period while the activity goes on. LocalActivity-
// Subscribers holds every open session's callback, each with its own rate
// limit. Add, Remove and Report may be called from any thread; Report runs
// the callbacks on its caller's thread, outside the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace orvanta {

// The shortest time between two notices to one session.
inline constexpr std::chrono::milliseconds kLocalActivityPeriod{1000};

class ActivityRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ActivityRateLimit(Clock::duration period = kLocalActivityPeriod) : period_(period) {}

  // True when a notice of activity at `now` is to be sent (and counts it as
  // sent): the first always, later ones once `period` has passed since the
  // last one sent. Activity in between is dropped, not saved up.
  bool Allow(Clock::time_point now);

 private:
  Clock::duration period_;
  std::optional<Clock::time_point> last_sent_;
};

class LocalActivitySubscribers {
 public:
  using Clock = ActivityRateLimit::Clock;
  explicit LocalActivitySubscribers(Clock::duration period = kLocalActivityPeriod) : period_(period) {}
  LocalActivitySubscribers(const LocalActivitySubscribers&) = delete;
  LocalActivitySubscribers& operator=(const LocalActivitySubscribers&) = delete;

  // Adds a session's callback; the id removes it again. A null callback is
  // kept as a place holder and never called.
  uint64_t Add(std::function<void()> callback);
  void Remove(uint64_t id);

  // Local activity at `now`: calls each callback whose rate limit allows it.
  // A callback removed while this runs may still be called once.
  void Report(Clock::time_point now);

 private:
  struct Entry {
    std::function<void()> callback;
    ActivityRateLimit limit;
  };

  Clock::duration period_;
  std::mutex mutex_;
  uint64_t next_id_ = 1;               // guarded by mutex_
  std::map<uint64_t, Entry> entries_;  // guarded by mutex_
};

}  // namespace orvanta
