// The waits a thread makes in the middle of its work (for a child's end, a
// pipe's output, a pause between typed characters, an answer on the bus) go
// through here, so that a thread with other duties can keep doing them while
// it waits: such a thread installs a WaitHook for itself (a session thread
// keeps writing to its browser), and every other thread gets the plain
// waits, poll(2) and a sleep. Hooks are per thread; installing one affects
// only the calling thread. A hook must never start another unit of the
// thread's work (such as the next message) from inside a wait.
#pragma once

#include <chrono>
#include <optional>

namespace orvanta {

using WaitClock = std::chrono::steady_clock;
// No deadline: wait for as long as it takes.
using WaitDeadline = std::optional<WaitClock::time_point>;

class WaitHook {
 public:
  virtual ~WaitHook() = default;
  // As orvanta::WaitReadable below.
  virtual bool WaitReadable(int fd, WaitDeadline deadline) = 0;
  // As orvanta::SleepUntil below.
  virtual void SleepUntil(WaitClock::time_point deadline) = 0;
};

// Installs `hook` for the calling thread while it lives, and puts back what
// was installed before.
class ScopedWaitHook {
 public:
  explicit ScopedWaitHook(WaitHook* hook);
  ~ScopedWaitHook();
  ScopedWaitHook(const ScopedWaitHook&) = delete;
  ScopedWaitHook& operator=(const ScopedWaitHook&) = delete;

 private:
  WaitHook* previous_;
};

// The plain waits, for threads without a hook and for hooks that cannot make
// a wait themselves.
bool PollReadable(int fd, WaitDeadline deadline);
void PlainSleepUntil(WaitClock::time_point deadline);

namespace wait_internal {
inline thread_local WaitHook* installed_hook = nullptr;
}  // namespace wait_internal

// True when the calling thread has a hook installed.
inline bool WaitHookInstalled() { return wait_internal::installed_hook != nullptr; }

// Waits until `fd` is readable (or has an error or hang-up for the caller's
// read to report) or the deadline passes: false on the deadline.
inline bool WaitReadable(int fd, WaitDeadline deadline = std::nullopt) {
  if (WaitHook* hook = wait_internal::installed_hook) return hook->WaitReadable(fd, deadline);
  return PollReadable(fd, deadline);
}

// Returns once `deadline` has passed.
inline void SleepUntil(WaitClock::time_point deadline) {
  if (WaitHook* hook = wait_internal::installed_hook) return hook->SleepUntil(deadline);
  PlainSleepUntil(deadline);
}
inline void SleepFor(WaitClock::duration length) { SleepUntil(WaitClock::now() + length); }

// Locks `mutex`, a timed mutex that another thread may hold for long (a
// session's key call that waits for the desktop's consent dialog). A thread
// with a hook lets it run every few milliseconds until the lock is its own,
// instead of blocking throughout; other threads simply block.
template <typename TimedMutex>
void LockWithWaits(TimedMutex& mutex) {
  if (!WaitHookInstalled()) return mutex.lock();
  while (!mutex.try_lock_for(std::chrono::milliseconds(2))) SleepFor(WaitClock::duration::zero());
}

// A lock_guard that locks with LockWithWaits.
template <typename TimedMutex>
class LockGuardWithWaits {
 public:
  explicit LockGuardWithWaits(TimedMutex& mutex) : mutex_(mutex) { LockWithWaits(mutex_); }
  ~LockGuardWithWaits() { mutex_.unlock(); }
  LockGuardWithWaits(const LockGuardWithWaits&) = delete;
  LockGuardWithWaits& operator=(const LockGuardWithWaits&) = delete;

 private:
  TimedMutex& mutex_;
};

}  // namespace orvanta
