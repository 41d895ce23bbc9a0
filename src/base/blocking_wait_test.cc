#include "base/blocking_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace orvanta {
namespace {

// Counts the waits it is asked to make; sleeps nowhere.
class CountingHook : public WaitHook {
 public:
  bool WaitReadable(int, WaitDeadline) override {
    ++waits;
    return true;
  }
  void SleepUntil(WaitClock::time_point) override { ++waits; }
  int waits = 0;
};

// A hook belongs to the thread that installed it: another thread (the
// start-up probes, a statistics task) keeps the plain waits, and an inner
// hook gives way to the outer one when it goes.
TEST(BlockingWait, HooksArePerThreadAndNest) {
  CountingHook outer;
  CountingHook inner;
  ScopedWaitHook outer_installed(&outer);
  {
    ScopedWaitHook inner_installed(&inner);
    SleepFor(std::chrono::hours(1));
    EXPECT_EQ(1, inner.waits);
  }
  EXPECT_TRUE(WaitReadable(-1, std::nullopt));
  EXPECT_EQ(1, outer.waits);

  bool other_thread_hooked = true;
  std::thread([&] {
    other_thread_hooked = WaitHookInstalled();
    SleepFor(std::chrono::milliseconds(1));
  }).join();
  EXPECT_FALSE(other_thread_hooked);
  EXPECT_EQ(1, outer.waits);
  EXPECT_EQ(1, inner.waits);
}

// While another thread holds the lock, the waiting thread's hook keeps
// getting its turns; the lock is taken once it is free.
TEST(BlockingWait, LockWithWaitsLetsTheHookRunWhileTheLockIsHeld) {
  std::timed_mutex mutex;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    mutex.lock();
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mutex.unlock();
  });
  while (!held) std::this_thread::yield();
  CountingHook hook;
  ScopedWaitHook installed(&hook);
  {
    LockGuardWithWaits<std::timed_mutex> lock(mutex);
    EXPECT_GT(hook.waits, 1);
  }
  holder.join();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace orvanta
