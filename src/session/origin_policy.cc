#include "session/origin_policy.h"

#include <algorithm>

namespace orvanta {

OriginPolicy PolicyOfList(const std::optional<std::vector<std::string>>& list) {
  if (!list || list->empty()) return OriginPolicy::kAskUser;
  if (std::find(list->begin(), list->end(), "*") != list->end()) return OriginPolicy::kAnyOrigin;
  return OriginPolicy::kList;
}

OriginStep DecideOrigin(const OriginFacts& facts) {
  // Not a browser: no page can be behind it, as before any policy.
  if (!facts.hasOrigin) return OriginStep::kServe;
  switch (facts.policy) {
    case OriginPolicy::kAnyOrigin:
      return OriginStep::kServe;
    case OriginPolicy::kList:
      return facts.listed ? OriginStep::kServe : OriginStep::kRefuseNotListed;
    case OriginPolicy::kAskUser:
      break;
  }
  if (facts.approved) return OriginStep::kServe;
  // A page that retries must not raise a question each time.
  if (facts.refused || !facts.askable) return OriginStep::kRefuseNotApproved;
  return OriginStep::kAsk;
}

AnswerOutcome OutcomeOfAnswer(UserAnswer answer, std::string_view origin) {
  AnswerOutcome out;
  switch (answer) {
    case UserAnswer::kAllow:
      out.serve = true;
      // "null" stands for any file and any sandboxed frame of any site: it is
      // trusted no longer than the run it was approved in.
      if (origin == "null") {
        out.approveForRun = true;
      } else {
        out.store = true;
      }
      break;
    case UserAnswer::kDeny:
    case UserAnswer::kClosed:
    case UserAnswer::kTimeout:
      out.refuseForRun = true;
      break;
    case UserAnswer::kNoService:
      // Nobody said no: a notification service that starts later may ask.
      out.warnNoService = true;
      break;
  }
  return out;
}

bool IsAskableOrigin(std::string_view origin) {
  if (origin.empty() || origin.size() > kLongestAskableOrigin) return false;
  // "null" is every file and every sandboxed frame of every site at once: a
  // yes for one page would admit them all, so only the allow-list admits it.
  if (origin == "null") return false;
  return std::none_of(origin.begin(), origin.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

std::string ConsentQuestion(std::string_view origin) {
  const std::string who =
      origin == "null" ? "A page opened from a file or a sandboxed frame" : std::string(origin);
  return who + " wants to control this computer's pointer and keyboard";
}

}  // namespace orvanta
