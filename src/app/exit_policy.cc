#include "app/exit_policy.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "app/exit_signals.h"
#include "base/log.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait on the condition variable. Very long deadlines are
// reached in steps, so no wait time ever overflows inside the library.
constexpr std::chrono::hours kMaxWaitStep{1};

// Ends the process without running static destructors or atexit handlers:
// other threads may still be using those objects. The log has had its
// bounded time to write what is queued.
void EndProcessNow() { _exit(0); }

// now + delay, saturating at the clock's end; a delay of zero or less is due
// at once.
Clock::time_point DeadlineAfter(Clock::time_point now, std::chrono::nanoseconds delay) {
  if (delay <= std::chrono::nanoseconds::zero()) return now;
  if (delay > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + delay;
}

}  // namespace

std::string FormatDuration(int64_t seconds) {
  if (seconds == 0) return "0s";
  // Written with snprintf into one buffer: GCC 12 reports a false -Wrestrict
  // for short std::string concatenations under the sanitizers.
  uint64_t left = static_cast<uint64_t>(seconds);
  if (seconds < 0) left = 0 - left;  // magnitude, INT64_MIN included
  unsigned long long hours = left / 3600, minutes = left / 60 % 60, secs = left % 60;
  char buf[64];
  int n;
  if (hours > 0) {
    n = std::snprintf(buf, sizeof buf, "%s%lluh%llum%llus", seconds < 0 ? "-" : "", hours, minutes, secs);
  } else if (minutes > 0) {
    n = std::snprintf(buf, sizeof buf, "%s%llum%llus", seconds < 0 ? "-" : "", minutes, secs);
  } else {
    n = std::snprintf(buf, sizeof buf, "%s%llus", seconds < 0 ? "-" : "", secs);
  }
  return std::string(buf, static_cast<size_t>(n));
}

std::chrono::nanoseconds ExitDelayFromSeconds(int64_t seconds) {
  if (seconds > kMaxExitDelaySeconds) seconds = kMaxExitDelaySeconds;
  if (seconds < -kMaxExitDelaySeconds) seconds = -kMaxExitDelaySeconds;
  return std::chrono::seconds(seconds);
}

ExitPolicy::ExitPolicy(bool autoExit, int64_t exitDelaySeconds, InputHandler& input)
    : ExitPolicy(autoExit, ExitDelayFromSeconds(exitDelaySeconds), input, EndProcessNow) {}

ExitPolicy::ExitPolicy(bool autoExit, std::chrono::nanoseconds delay, InputHandler& input, EndProcess endProcess)
    : auto_exit_(autoExit), delay_(delay), input_(input), end_process_(std::move(endProcess)) {}

ExitPolicy::~ExitPolicy() {
  {
    std::lock_guard<std::mutex> lock(exitMutex);
    stopping_ = true;
  }
  timer_wake_.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
}

void ExitPolicy::cancelPendingExit() {
  std::lock_guard<std::mutex> lock(exitMutex);
  ++open_sessions_;
  exit_held_ = false;
  if (exitTimer) {
    exitTimer.reset();
    timer_wake_.notify_all();
  }
}

void ExitPolicy::scheduleExit() {
  {
    std::lock_guard<std::mutex> lock(exitMutex);
    if (open_sessions_ > 0) --open_sessions_;
    // Another page is still connected: it keeps the helper, whatever the
    // state of this one.
    if (open_sessions_ > 0) return;
    if (waiting_pages_ > 0) {
      exit_held_ = true;
      return;
    }
  }
  armTimer();
}

void ExitPolicy::PageWaiting() {
  std::lock_guard<std::mutex> lock(exitMutex);
  ++waiting_pages_;
  if (exitTimer) {
    exitTimer.reset();
    exit_held_ = true;
    timer_wake_.notify_all();
  }
}

void ExitPolicy::PageDoneWaiting() {
  {
    std::lock_guard<std::mutex> lock(exitMutex);
    if (waiting_pages_ == 0) return;
    --waiting_pages_;
    if (waiting_pages_ > 0 || open_sessions_ > 0 || !exit_held_) return;
    exit_held_ = false;
  }
  armTimer();
}

void ExitPolicy::armTimer() {
  if (!auto_exit_) return;
  // Logged before exitMutex is taken, so the lock is held for the deadline
  // alone.
  Logf("Browser disconnected \u2014 exiting in %s (waiting for reconnect)",
       FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(delay_).count()).c_str());
  std::lock_guard<std::mutex> lock(exitMutex);
  // A session that began or a page that started waiting meanwhile keeps the
  // helper.
  if (open_sessions_ > 0) return;
  if (waiting_pages_ > 0) {
    exit_held_ = true;
    return;
  }
  // Replacing the deadline stops the previous timer and arms the new one in
  // one step: at most one exit is ever pending.
  exitTimer = DeadlineAfter(Clock::now(), delay_);
  if (!timer_thread_.joinable()) {
    try {
      timer_thread_ = std::thread(&ExitPolicy::runTimer, this);
    } catch (const std::system_error& e) {
      exitTimer.reset();
      Logf("WARNING: cannot start the exit timer: %s", e.what());
      return;
    }
  }
  timer_wake_.notify_all();
}

// Both exits give the log a bounded time to write what is queued: a log
// that nobody reads must not keep the process alive.
void ExitPolicy::exitAfterGracePeriod() {
  LogLine("No reconnect \u2014 shutting down");
  if (before_exit_) before_exit_();
  input_.Cleanup();
  FlushLog(kExitLogFlushLimit);
  end_process_();
}

// The timer thread: sleeps until the pending deadline, rechecking whenever the
// deadline changes. The expiry is decided under exitMutex, and the exit itself
// runs without it, so a session that begins meanwhile neither stops the exit
// nor waits for it.
void ExitPolicy::runTimer() {
  std::unique_lock<std::mutex> lock(exitMutex);
  while (!stopping_) {
    if (!exitTimer) {
      timer_wake_.wait(lock);
      continue;
    }
    Clock::time_point now = Clock::now();
    if (now >= *exitTimer) {
      exitTimer.reset();
      expired_ = true;
      lock.unlock();
      exitAfterGracePeriod();  // ends the process unless a test replaced the action
      lock.lock();
      continue;
    }
    Clock::time_point wake = *exitTimer - now > kMaxWaitStep ? now + kMaxWaitStep : *exitTimer;
    timer_wake_.wait_until(lock, wake);
  }
}

void ExitPolicy::StartSignalWatcher() {
  if (watcher_started_) return;
  watcher_started_ = true;
  SetExitSignalAction([this] { exitOnSignal(); });
}

void ExitPolicy::exitOnSignal() {
  LogLine("Shutting down (signal received)...");
  if (before_exit_) before_exit_();
  input_.Cleanup();
  FlushLog(kExitLogFlushLimit);
  end_process_();
}

ExitPolicy::State ExitPolicy::CurrentState() {
  std::lock_guard<std::mutex> lock(exitMutex);
  if (exitTimer) return State::kPending;
  return expired_ ? State::kExiting : State::kIdle;
}

std::optional<std::chrono::nanoseconds> ExitPolicy::PendingTimeLeft() {
  std::lock_guard<std::mutex> lock(exitMutex);
  if (!exitTimer) return std::nullopt;
  return *exitTimer - Clock::now();
}

}  // namespace orvanta
