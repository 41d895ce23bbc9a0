/*
 * Decides whether a WebSocket handshake from a given browser origin is served, refused or held
 * until the user answers. Check gathers the facts and passes them to DecideOrigin; for an open
 * question it stores the caller's callback under the origin and returns false. onAnswer later
 * closes that question, records the outcome and calls the stored callbacks. Where both are needed,
 * file_mutex_ is taken before mutex_, and neither is held while asking, reporting or calling back.
 */
#include "session/origin_gate.h"

#include <time.h>

#include <algorithm>

#include "base/log.h"
#include "session/approved_origins.h"

namespace orvanta {
namespace {

// Gives wall-clock time for people to read; "later" stands in when the time cannot be converted or
// formatted.
std::string LocalTimeOfDay(std::chrono::seconds from_now) {
  const time_t when = ::time(nullptr) + static_cast<time_t>(from_now.count());
  struct tm local {};
  char text[16] = "";
  if (::localtime_r(&when, &local) == nullptr || ::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) {
    return "later";
  }
  return text;
}

}  // namespace

// Fills in the clock and time formatter when the caller gave none. The gate must be owned by a
// shared_ptr, because Check calls shared_from_this.
std::shared_ptr<OriginGate> OriginGate::Create(OriginPolicy policy, std::vector<std::string> list,
                                               std::string approvals_path, Asker ask, Settings settings) {
  if (!settings.now) settings.now = [] { return Clock::now(); };
  if (!settings.timeOfDay) settings.timeOfDay = LocalTimeOfDay;
  return std::shared_ptr<OriginGate>(
      new OriginGate(policy, std::move(list), std::move(approvals_path), std::move(ask), std::move(settings)));
}

OriginGate::OriginGate(OriginPolicy policy, std::vector<std::string> list, std::string approvals_path, Asker ask,
                       Settings settings)
    : policy_(policy),
      list_(std::move(list)),
      approvals_path_(std::move(approvals_path)),
      ask_(std::move(ask)),
      settings_(std::move(settings)) {}

UpgradeVerdict OriginGate::refusal(Refusal why, const std::string& origin, const std::string& rest_until) const {
  RefusalDetails details;
  details.answerSeconds = settings_.answerSeconds;
  details.restUntil = rest_until;
  return {403, RefusalLogText(why, origin, details), RefusalCloseReason(why, details)};
}

// Returns true when *verdict is final, and then decided is not called. Returns false when the
// handshake has to wait, and decided gets the verdict from onAnswer. A handshake without an origin
// is served at once.
bool OriginGate::Check(const std::optional<std::string>& origin, UpgradeVerdict* verdict, Decided decided) {
  *verdict = {};
  if (!origin) return true;
  OriginFacts facts;
  facts.policy = policy_;
  facts.hasOrigin = true;
  facts.listed = std::find(list_.begin(), list_.end(), *origin) != list_.end();
  facts.askable = IsAskableOrigin(*origin);
  OriginDecision decision;
  std::string rest_until;
  if (policy_ != OriginPolicy::kAskUser) {
    decision = DecideOrigin(facts);
  } else {
    // The file is read afresh each time, so that deleting a line revokes at
    // once; under file_mutex_, so that an approval being written is seen
    // either as written or as its question still open.
    std::lock_guard<std::mutex> file_lock(file_mutex_);
    ApprovalsFile file;
    if (facts.askable) file = ReadApprovedOrigins(approvals_path_);
    const bool stored = std::find(file.origins.begin(), file.origins.end(), *origin) != file.origins.end();
    // Must come before mutex_ is taken, since warnAboutFile locks it too and a std::mutex cannot
    // be locked twice by one thread.
    if (!file.problem.empty()) warnAboutFile(file.problem);
    std::lock_guard<std::mutex> lock(mutex_);
    facts.approved = stored || approved_for_run_.count(*origin) != 0;
    facts.denied = denied_.count(*origin) != 0;
    if (auto rest = resting_.find(*origin); rest != resting_.end()) {
      if (settings_.now() < rest->second.until) {
        facts.resting = true;
        rest_until = rest->second.untilText;
      } else {
        // Only the rest ends here; the count in dismissals_ stays. With a limit of 3, the third
        // dismissal starts a rest, and a fourth one after it starts another at once.
        resting_.erase(rest);
      }
    }
    const auto question = waiting_.find(*origin);
    facts.questionOpen = question != waiting_.end();
    facts.roomToWait = facts.questionOpen && question->second.size() < settings_.maxWaitingPerQuestion;
    facts.questionSlotFree = waiting_.size() < settings_.maxOpenQuestions;
    decision = DecideOrigin(facts);
    // Adding the entry under the same lock as the decision means that a second handshake from this
    // origin finds the question open and does not ask again.
    if (decision.step == OriginStep::kAsk || decision.step == OriginStep::kJoin) {
      waiting_[*origin].push_back(std::move(decided));
    }
  }
  switch (decision.step) {
    case OriginStep::kServe:
      return true;
    case OriginStep::kRefuse:
      *verdict = refusal(decision.refusal, *origin, rest_until);
      return true;
    case OriginStep::kJoin:
      return false;
    case OriginStep::kAsk:
      break;
  }
  Logf("Asking the user about browser origin: %s", BrowserTextForLog(*origin).c_str());
  questionsChanged();
  // Called with no lock held, so an answer given before ask_ returns can still take them in
  // onAnswer. The callback's shared_ptr keeps the gate alive until the answer comes.
  ask_(*origin, QuestionAbout(*origin),
       [self = shared_from_this(), origin = *origin](ConsentAnswer answer) { self->onAnswer(origin, answer); });
  return false;
}

void OriginGate::onAnswer(const std::string& origin, ConsentAnswer answer) {
  AnswerOutcome outcome = OutcomeOfAnswer(answer, origin);
  std::string store_failure;
  std::vector<Decided> waiting;
  std::string rest_until;
  int dismissals = 0;
  bool warn = false;
  {
    // The question stays open until the approval is written, so that no
    // handshake in between is asked about again (the lock order is Check's).
    std::lock_guard<std::mutex> file_lock(file_mutex_);
    // When the file cannot be written, the approval still holds in memory for this run.
    if (outcome.store && !AddApprovedOrigin(approvals_path_, origin, &store_failure)) {
      outcome.approveForRun = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = waiting_.find(origin); it != waiting_.end()) {
      // Moved out so that the callbacks can run after the locks are released.
      waiting = std::move(it->second);
      waiting_.erase(it);
    }
    if (outcome.approveForRun) approved_for_run_.insert(origin);
    if (outcome.refuseForRun) denied_.insert(origin);
    if (outcome.countDismissal) {
      dismissals = ++dismissals_[origin];
      // Every dismissal from the limit on starts the rest again.
      if (dismissals >= settings_.dismissalsBeforeRest) {
        // The text is fixed once and stored with the rest, so handshakes refused during it are
        // told the same end time.
        rest_until = settings_.timeOfDay(settings_.rest);
        resting_[origin] = {settings_.now() + settings_.rest, rest_until};
      }
    }
    if (outcome.warnNoService && !warned_no_service_) warn = warned_no_service_ = true;
  }
  if (outcome.serve) Logf("Origin approved by the user: %s", BrowserTextForLog(origin).c_str());
  if (!store_failure.empty()) {
    Logf("WARNING: cannot keep the approval of %s after this run: %s", BrowserTextForLog(origin).c_str(),
         store_failure.c_str());
  }
  if (warn) {
    LogLine("WARNING: cannot ask the user about browser origins (no notification service); set allowed_origins");
  }
  if (!rest_until.empty()) {
    Logf("Not asking about browser origin %s again until %s: dismissed %d times", BrowserTextForLog(origin).c_str(),
         rest_until.c_str(), dismissals);
  }
  questionsChanged();
  const UpgradeVerdict verdict = outcome.serve ? UpgradeVerdict{} : refusal(outcome.refusal, origin, rest_until);
  for (const Decided& decided : waiting) decided(verdict);
}

void OriginGate::warnAboutFile(const std::string& problem) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Check reads the file again for each askable origin, so each distinct problem is logged once
    // rather than on every handshake.
    if (!file_problems_told_.insert(problem).second) return;
  }
  Logf("WARNING: the approved origins are not used: %s", problem.c_str());
}

size_t OriginGate::OpenQuestions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

void OriginGate::SetQuestionsChanged(std::function<void(size_t open)> changed) {
  std::lock_guard<std::mutex> lock(hook_mutex_);
  questions_changed_ = std::move(changed);
}

// Must be called without mutex_, which OpenQuestions takes. The hook runs under hook_mutex_, so it
// must not call SetQuestionsChanged.
void OriginGate::questionsChanged() {
  // One report at a time, each with the count as it is then: two threads'
  // reports never arrive in the wrong order.
  std::lock_guard<std::mutex> hook_lock(hook_mutex_);
  if (questions_changed_) questions_changed_(OpenQuestions());
}

}  // namespace orvanta
