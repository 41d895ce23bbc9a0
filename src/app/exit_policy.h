// The exit policy: the reconnect grace period after a session ends, and the
// exit on SIGINT or SIGTERM. One object per process, created at start-up and
// never destroyed while the process runs. cancelPendingExit and scheduleExit
// are called from session threads and serialised by exitMutex; the expiry runs
// on the policy's own timer thread and the signal exit on the watcher thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "input/input_handler.h"

namespace orvanta {

// A delay in whole seconds as a duration text: "0s", "10s", "1m30s",
// "1h0m0s", "-5s".
std::string FormatDuration(int64_t seconds);

// The exit delay for an "exit-delay" value in seconds. The delay is held in a
// signed 64-bit count of nanoseconds; values beyond what that can hold (about
// 292 years either way) are clamped to its limit, so a huge value never wraps
// round into a short or negative delay.
constexpr int64_t kMaxExitDelaySeconds = INT64_MAX / 1'000'000'000;
std::chrono::nanoseconds ExitDelayFromSeconds(int64_t seconds);

class ExitPolicy {
 public:
  // Ends the process. The shipped action is _exit(0); tests pass their own.
  using EndProcess = std::function<void()>;

  ExitPolicy(bool autoExit, int64_t exitDelaySeconds, InputHandler& input);
  // For tests: any delay, and an action run in place of ending the process.
  ExitPolicy(bool autoExit, std::chrono::nanoseconds delay, InputHandler& input,
             EndProcess endProcess);
  // Stops the timer thread and waits for it (an expiry already begun runs to
  // its end first). The signal watcher, once started, lives on.
  ~ExitPolicy();
  ExitPolicy(const ExitPolicy&) = delete;
  ExitPolicy& operator=(const ExitPolicy&) = delete;

  // A session began: a pending exit is dropped. Logs nothing.
  void cancelPendingExit();
  // A session ended: with auto-exit on, (re)arms the one exit timer with the
  // full delay and logs it.
  void scheduleExit();
  // The timer's expiry: logs, cleans up the input handler, ends the process.
  void exitAfterGracePeriod();

  // What both exits do first, on their thread, before the input handler's
  // clean-up (withdrawing the questions on screen). Set at start-up, before
  // the signal watcher starts.
  void SetBeforeExit(std::function<void()> step) { before_exit_ = std::move(step); }

  // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
  // started from it afterwards) and starts the thread that waits for them
  // with sigwait. Call on the main thread before any other thread starts.
  void StartSignalWatcher();

  enum class State { kIdle, kPending, kExiting };
  State state();
  // Time left before a pending exit, or none when idle or exiting.
  std::optional<std::chrono::nanoseconds> pendingTimeLeft();

 private:
  void runTimer();
  void watchSignals();

  const bool auto_exit_;
  const std::chrono::nanoseconds delay_;
  InputHandler& input_;
  const EndProcess end_process_;
  std::function<void()> before_exit_;

  std::mutex exitMutex;
  // The pending exit's deadline; none when idle. Guarded by exitMutex.
  std::optional<std::chrono::steady_clock::time_point> exitTimer;
  bool expired_ = false;   // an expiry has begun; guarded by exitMutex
  bool stopping_ = false;  // the destructor asks the timer thread to end
  std::condition_variable timer_wake_;
  std::thread timer_thread_;  // started by the first scheduleExit
  bool watcher_started_ = false;
};

}  // namespace orvanta
