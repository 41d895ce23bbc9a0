// NotificationConsent asks the person at the desktop yes-or-no questions
// through the desktop's notification service (org.freedesktop.Notifications
// on the session bus): one notification per question, with the actions
// "Allow" and "Deny", withdrawn by the helper after the first answer or at the
// time limit (no daemon withdraws it after an action by itself). It owns one
// thread and that thread's bus connection, both started by the first
// question. Ask and WithdrawAll may be called from any thread; answers are
// delivered on the owned thread, one per question.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/stoppable_thread.h"
#include "desktop/consent_question.h"

namespace orvanta {

class NotificationConsent {
 public:
  using Done = std::function<void(ConsentAnswer)>;

  static constexpr int64_t kDefaultTimeLimitMs = 60 * 1000;

  explicit NotificationConsent(int64_t time_limit_ms = kDefaultTimeLimitMs);
  // Ends the thread; questions still open get no answer.
  ~NotificationConsent();
  NotificationConsent(const NotificationConsent&) = delete;
  NotificationConsent& operator=(const NotificationConsent&) = delete;

  // Shows `question` (plain text; escaped here when the service reads
  // markup) with its two actions; `done` gets the answer. When the thread
  // cannot start, `done` gets kNoService before Ask returns. A service that
  // offers no actions is named once in the log, with the allow-list as the
  // way out.
  void Ask(ConsentQuestion question, Done done);

  // For the process's exit: withdraws every question on screen
  // (CloseNotification) and returns once those calls are sent, or after
  // `limit`. Questions asked later are answered kNoService at once, and no
  // answer is delivered any more.
  void WithdrawAll(std::chrono::milliseconds limit);

  struct Question;
  struct Bus;

 private:
  void run();

  const int64_t time_limit_ms_;
  std::once_flag started_;
  bool running_ = false;  // GUARDED_BY(mutex_): set once, under started_
  StoppableThread thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Question>> incoming_;  // GUARDED_BY(mutex_): not yet shown
  bool withdraw_ = false;                            // GUARDED_BY(mutex_): WithdrawAll was called
  bool withdrawn_ = false;                           // GUARDED_BY(mutex_): the owned thread has done it
  std::condition_variable withdrawn_changed_;
  OwnedFd wake_fd_;  // an eventfd, written for each new question
};

}  // namespace orvanta
