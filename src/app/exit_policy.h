// The exit policy: the reconnect grace period after the last session ends,
// and the exit on SIGINT, SIGTERM or SIGHUP. It counts the sessions that are
// open and the pages waiting for the person at the desktop to approve them;
// the timer runs only while both are zero. One object per process, created
// at start-up and never destroyed while the process runs. cancelPendingExit,
// scheduleExit and the waiting-page verbs are called from any thread and
// serialised by exitMutex; the expiry runs on the policy's own timer thread
// and the signal exit on the watcher thread.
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
  ExitPolicy(bool autoExit, std::chrono::nanoseconds delay, InputHandler& input, EndProcess endProcess);
  // Stops the timer thread and waits for it (an expiry already begun runs to
  // its end first). The signal watcher, once started, lives on.
  ~ExitPolicy();
  ExitPolicy(const ExitPolicy&) = delete;
  ExitPolicy& operator=(const ExitPolicy&) = delete;

  // A session began: it counts as open, and a pending exit is dropped. Logs
  // nothing.
  void cancelPendingExit();
  // A session ended. When it was the last one open and no page is waiting
  // for an answer, and auto-exit is on, (re)arms the one exit timer with the
  // full delay and logs it. An end with no session counted open counts as the
  // last one.
  void scheduleExit();

  // A page waits for the person at the desktop (a question is open): a
  // pending exit is held off until no page waits any more.
  void PageWaiting();
  // A page no longer waits. When it was the last, no session is open and an
  // exit was held off by waiting pages, the timer is armed again with the
  // full delay. A page that was never waiting is ignored.
  void PageDoneWaiting();
  // The timer's expiry: logs, cleans up the input handler, ends the process.
  void exitAfterGracePeriod();

  // What both exits do first, on their thread, before the input handler's
  // clean-up (withdrawing the questions on screen). Set at start-up, before
  // the signal watcher starts.
  void SetBeforeExit(std::function<void()> step) { before_exit_ = std::move(step); }

  // From now on an exit signal (see exit_signals.h) logs, cleans up the
  // input handler and ends the process, on the signal watcher's thread.
  void StartSignalWatcher();

  enum class State { kIdle, kPending, kExiting };
  State CurrentState();
  // Time left before a pending exit, or none when idle or exiting.
  std::optional<std::chrono::nanoseconds> PendingTimeLeft();

 private:
  // Arms the timer with the full delay and logs it, unless a session or a
  // waiting page keeps the helper (then nothing is armed).
  void armTimer();
  void runTimer();
  void exitOnSignal();

  const bool auto_exit_;
  const std::chrono::nanoseconds delay_;
  InputHandler& input_;
  const EndProcess end_process_;
  std::function<void()> before_exit_;

  std::mutex exitMutex;
  // The pending exit's deadline; none when idle. Guarded by exitMutex.
  std::optional<std::chrono::steady_clock::time_point> exitTimer;
  bool expired_ = false;       // an expiry has begun; guarded by exitMutex
  int64_t open_sessions_ = 0;  // guarded by exitMutex
  int64_t waiting_pages_ = 0;  // guarded by exitMutex
  // The last session has ended and the timer waits for the waiting pages;
  // guarded by exitMutex.
  bool exit_held_ = false;
  bool stopping_ = false;  // the destructor asks the timer thread to end
  std::condition_variable timer_wake_;
  std::thread timer_thread_;  // started by the first scheduleExit
  bool watcher_started_ = false;
};

}  // namespace orvanta
