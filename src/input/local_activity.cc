/*
 * Picks the session callbacks that are due for a notice while holding the lock, and runs them
 * after releasing it.
 */
#include "input/local_activity.h"

#include <vector>

namespace orvanta {

bool ActivityRateLimit::Allow(Clock::time_point now) {
  // Only a sent notice moves last_sent_, so refused activity never postpones the next one.
  if (last_sent_ && now - *last_sent_ < period_) return false;
  last_sent_ = now;
  return true;
}

uint64_t LocalActivitySubscribers::Add(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t id = next_id_++;
  entries_.emplace(id, Entry{std::move(callback), ActivityRateLimit(period_)});
  return id;
}

void LocalActivitySubscribers::Remove(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(id);
}

void LocalActivitySubscribers::Report(Clock::time_point now) {
  // Copies, so that a callback outlives its entry if Remove erases it meanwhile.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, entry] : entries_) {
      if (entry.callback && entry.limit.Allow(now)) due.push_back(entry.callback);
    }
  }
  for (const auto& callback : due) callback();
}

}  // namespace orvanta
