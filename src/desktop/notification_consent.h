// NotificationConsent asks the person at the desktop yes-or-no questions
// through the desktop's notification service (org.freedesktop.Notifications
// on the session bus): one notification per question, with the actions
// "Allow" and "Deny", withdrawn by the helper after the first answer or at the
// time limit (no daemon withdraws it after an action by itself). It owns one
// thread and that thread's bus connection, both started by the first
// question. Ask may be called from any thread and returns at once; answers
// are delivered on the owned thread, one per question.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/stoppable_thread.h"

namespace orvanta {

class NotificationConsent {
 public:
  enum class Answer {
    kAllow,
    kDeny,
    kClosed,     // closed without an action (dismissed, or by the daemon)
    kTimeout,    // no answer within the time limit
    kNoService,  // no session bus, no service with actions, or it left
  };
  using Done = std::function<void(Answer)>;

  static constexpr int64_t kDefaultTimeLimitMs = 60 * 1000;

  explicit NotificationConsent(int64_t time_limit_ms = kDefaultTimeLimitMs);
  // Ends the thread; questions still open get no answer.
  ~NotificationConsent();
  NotificationConsent(const NotificationConsent&) = delete;
  NotificationConsent& operator=(const NotificationConsent&) = delete;

  // Shows `summary` and `body` (plain text) with the two actions; `done`
  // gets the answer. When the thread cannot start, `done` gets kNoService
  // before Ask returns.
  void Ask(std::string summary, std::string body, Done done);

  struct Question;
  struct Bus;

 private:
  void run();

  const int64_t time_limit_ms_;
  std::once_flag started_;
  bool running_ = false;  // set once, under started_
  StoppableThread thread_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Question>> incoming_;  // GUARDED_BY(mutex_): not yet shown
  OwnedFd wake_fd_;  // an eventfd, written for each new question
};

}  // namespace orvanta
