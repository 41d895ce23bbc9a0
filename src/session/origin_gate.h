// OriginGate admits the browser origins of WebSocket handshakes under the
// configured policy (origin_policy.h). When the person at the desktop decides
// (no list), it owns the run's state of that: the questions on screen (at most
// a few at once, one per origin) and the connections waiting for each, the
// origins denied in this run, those dismissed too often lately, the "null"
// approval, and the reads and writes of the approvals file. No handshake waits
// for a question: the caller upgrades the connection and holds its session
// until the answer. Check is called on the I/O thread and never waits for the
// user; answers come on the asker's thread. Every method is safe from any
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/consent_question.h"
#include "session/handshake.h"
#include "session/origin_policy.h"

namespace orvanta {

// How calmly OriginGate asks.
struct OriginGateSettings {
  size_t maxOpenQuestions = 3;        // more new origins are refused unasked
  size_t maxWaitingPerQuestion = 16;  // connections held for one question
  int dismissalsBeforeRest = 3;       // in one run, before an origin rests
  std::chrono::seconds rest{600};     // how long it then is not asked about
  int64_t answerSeconds = 60;         // the asker's time limit, for the log's words
  // The clock the rests are measured on, and the local time of day (as
  // "14:05:09") a rest ends at; the real ones when unset.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::string(std::chrono::seconds fromNow)> timeOfDay;
};

class OriginGate : public std::enable_shared_from_this<OriginGate> {
 public:
  // Shows `question` about `origin` to the person at the desktop and calls
  // `done` once with the answer, from any thread, possibly before returning.
  using Asker = std::function<void(const std::string& origin, const ConsentQuestion& question,
                                   std::function<void(ConsentAnswer)> done)>;
  // Receives the verdict on a connection that waited for a question (status
  // 0: serve it).
  using Decided = std::function<void(const UpgradeVerdict&)>;
  using Clock = std::chrono::steady_clock;

  using Settings = OriginGateSettings;

  // `list`: the allow-list's entries (kList); `approvals_path`: the
  // approvals file (kAskUser; empty when there is no state directory, and
  // approvals then last for the run); `ask`: how the user is asked (kAskUser).
  static std::shared_ptr<OriginGate> Create(OriginPolicy policy, std::vector<std::string> list,
                                            std::string approvals_path, Asker ask, Settings settings = {});

  // Decides the origin of one handshake that passed every other check. True
  // with *verdict set when that is done at once; false when the connection is
  // to wait for a question (its upgrade goes ahead, its session does not):
  // `decided` then gets the verdict once, on the asker's thread (possibly
  // before Check returns).
  bool Check(const std::optional<std::string>& origin, UpgradeVerdict* verdict, Decided decided);

  // How many questions are on screen. `changed` is told the new count each
  // time it changes, on the thread that changed it; set it at start-up.
  size_t OpenQuestions();
  void SetQuestionsChanged(std::function<void(size_t open)> changed);

  OriginPolicy Policy() const { return policy_; }

 private:
  OriginGate(OriginPolicy policy, std::vector<std::string> list, std::string approvals_path, Asker ask,
             Settings settings);
  void onAnswer(const std::string& origin, ConsentAnswer answer);
  void warnAboutFile(const std::string& problem);
  void questionsChanged();
  UpgradeVerdict refusal(Refusal why, const std::string& origin, const std::string& rest_until) const;

  const OriginPolicy policy_;
  const std::vector<std::string> list_;
  const std::string approvals_path_;
  const Asker ask_;
  const Settings settings_;

  std::mutex mutex_;
  std::map<std::string, std::vector<Decided>> waiting_;  // GUARDED_BY(mutex_): one entry per open question
  std::set<std::string> denied_;                         // GUARDED_BY(mutex_)
  std::set<std::string> approved_for_run_;               // GUARDED_BY(mutex_)
  std::map<std::string, int> dismissals_;                // GUARDED_BY(mutex_)
  struct Rest {
    Clock::time_point until;
    std::string untilText;
  };
  std::map<std::string, Rest> resting_;            // GUARDED_BY(mutex_)
  bool warned_no_service_ = false;                 // GUARDED_BY(mutex_)
  std::set<std::string> file_problems_told_;       // GUARDED_BY(mutex_)
  std::mutex hook_mutex_;                          // taken before mutex_
  std::function<void(size_t)> questions_changed_;  // GUARDED_BY(hook_mutex_)
  std::mutex file_mutex_;                          // this process's writers of the approvals file take turns
};

}  // namespace orvanta
