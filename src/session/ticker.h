// Ticker wakes one waiting thread at fixed intervals until it is stopped.
// Ticks fall on the grid start + k * period; a tick that passes while nobody
// waits is dropped, so a late consumer never gets a burst of ticks. Wait is for
// one consumer thread; Stop may be called from any thread, any number of times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvanta {

class Ticker {
 public:
  using Clock = std::chrono::steady_clock;

  // The first tick comes one `period` after construction.
  explicit Ticker(Clock::duration period);
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Blocks until the next tick (true) or until Stop is called (false). Once
  // stopped, returns false at once.
  bool Wait();

  void Stop();
  bool Stopped();

 private:
  const Clock::duration period_;
  Clock::time_point next_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace orvanta
