#include "session/ticker.h"

namespace orvanta {

Ticker::Ticker(Clock::duration period)
    : period_(period > Clock::duration::zero() ? period : Clock::duration(1)), next_(Clock::now() + period_) {}

bool Ticker::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point now = Clock::now();
  // Drop the ticks that passed while the consumer was busy: the next tick is
  // the first grid point still ahead.
  if (next_ <= now) next_ += ((now - next_) / period_ + 1) * period_;
  if (wake_.wait_until(lock, next_, [this] { return stopped_; })) return false;
  next_ += period_;
  return true;
}

void Ticker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

bool Ticker::Stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

}  // namespace orvanta
