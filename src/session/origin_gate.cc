#include "session/origin_gate.h"

#include <algorithm>

#include "base/log.h"
#include "session/approved_origins.h"

namespace orvanta {
namespace {

UpgradeVerdict Refusal(OriginStep step, const std::string& origin) {
  const char* why = step == OriginStep::kRefuseNotListed ? "origin not allowed: "
                                                         : "origin not approved by the user: ";
  return {403, why + BrowserTextForLog(origin)};
}

}  // namespace

std::shared_ptr<OriginGate> OriginGate::Create(OriginPolicy policy, std::vector<std::string> list,
                                               std::string approvals_path, Asker ask) {
  return std::shared_ptr<OriginGate>(
      new OriginGate(policy, std::move(list), std::move(approvals_path), std::move(ask)));
}

OriginGate::OriginGate(OriginPolicy policy, std::vector<std::string> list, std::string approvals_path,
                       Asker ask)
    : policy_(policy), list_(std::move(list)), approvals_path_(std::move(approvals_path)), ask_(std::move(ask)) {}

bool OriginGate::Check(const std::optional<std::string>& origin, UpgradeVerdict* verdict, Decided decided) {
  *verdict = {};
  if (!origin) return true;
  OriginFacts facts;
  facts.policy = policy_;
  facts.hasOrigin = true;
  facts.listed = std::find(list_.begin(), list_.end(), *origin) != list_.end();
  facts.askable = IsAskableOrigin(*origin);
  OriginStep step;
  bool join = false;
  if (policy_ != OriginPolicy::kAskUser) {
    step = DecideOrigin(facts);
  } else {
    // The file is read afresh each time, so that deleting a line revokes at
    // once; under file_mutex_, so that an approval being written is seen
    // either as written or as its question still open.
    std::lock_guard<std::mutex> file_lock(file_mutex_);
    const bool stored = facts.askable && IsApprovedOrigin(approvals_path_, *origin);
    std::lock_guard<std::mutex> lock(mutex_);
    facts.approved = stored || approved_for_run_.count(*origin) != 0;
    facts.refused = refused_.count(*origin) != 0;
    step = DecideOrigin(facts);
    if (step == OriginStep::kAsk) {
      auto [it, first] = waiting_.try_emplace(*origin);
      it->second.push_back(std::move(decided));
      join = !first;
    }
  }
  if (step == OriginStep::kServe) return true;
  if (step != OriginStep::kAsk) {
    *verdict = Refusal(step, *origin);
    return true;
  }
  // The handshakes that come while a question is open wait for its answer.
  if (!join) {
    ask_(*origin, ConsentQuestion(*origin),
         [self = shared_from_this(), origin = *origin](UserAnswer answer) { self->onAnswer(origin, answer); });
  }
  return false;
}

void OriginGate::onAnswer(const std::string& origin, UserAnswer answer) {
  AnswerOutcome outcome = OutcomeOfAnswer(answer, origin);
  std::string store_failure;
  std::vector<Decided> waiting;
  bool warn = false;
  {
    // The question stays open until the approval is written, so that no
    // handshake in between is asked about again (the lock order is Check's).
    std::lock_guard<std::mutex> file_lock(file_mutex_);
    if (outcome.store && !AddApprovedOrigin(approvals_path_, origin, &store_failure)) {
      outcome.approveForRun = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = waiting_.find(origin); it != waiting_.end()) {
      waiting = std::move(it->second);
      waiting_.erase(it);
    }
    if (outcome.approveForRun) approved_for_run_.insert(origin);
    if (outcome.refuseForRun) refused_.insert(origin);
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
  const UpgradeVerdict verdict =
      outcome.serve ? UpgradeVerdict{} : Refusal(OriginStep::kRefuseNotApproved, origin);
  for (const Decided& decided : waiting) decided(verdict);
}

}  // namespace orvanta
