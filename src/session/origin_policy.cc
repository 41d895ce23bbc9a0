#include "session/origin_policy.h"

#include <algorithm>

#include "base/log.h"

namespace orvanta {
namespace {

// A close frame's reason holds at most 123 bytes.
constexpr size_t kLongestCloseReason = 123;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

OriginPolicy PolicyOfList(const std::optional<std::vector<std::string>>& list) {
  if (!list || list->empty()) return OriginPolicy::kAskUser;
  if (std::find(list->begin(), list->end(), "*") != list->end()) return OriginPolicy::kAnyOrigin;
  return OriginPolicy::kList;
}

OriginDecision DecideOrigin(const OriginFacts& facts) {
  // Not a browser: no page can be behind it, as before any policy.
  if (!facts.hasOrigin) return {OriginStep::kServe};
  switch (facts.policy) {
    case OriginPolicy::kAnyOrigin:
      return {OriginStep::kServe};
    case OriginPolicy::kList:
      if (facts.listed) return {OriginStep::kServe};
      return {OriginStep::kRefuse, Refusal::kNotListed};
    case OriginPolicy::kAskUser:
      break;
  }
  if (facts.approved) return {OriginStep::kServe};
  // A page that retries must not raise a question each time.
  if (facts.denied) return {OriginStep::kRefuse, Refusal::kDenied};
  if (!facts.askable) return {OriginStep::kRefuse, Refusal::kUnaskable};
  if (facts.questionOpen) {
    if (facts.roomToWait) return {OriginStep::kJoin};
    return {OriginStep::kRefuse, Refusal::kTooManyWaiting};
  }
  if (facts.resting) return {OriginStep::kRefuse, Refusal::kResting};
  if (!facts.questionSlotFree) return {OriginStep::kRefuse, Refusal::kTooManyQuestions};
  return {OriginStep::kAsk};
}

AnswerOutcome OutcomeOfAnswer(ConsentAnswer answer, std::string_view origin) {
  AnswerOutcome out;
  switch (answer) {
    case ConsentAnswer::kAllow:
      out.serve = true;
      // "null" stands for any file and any sandboxed frame of any site: it is
      // trusted no longer than the run it was approved in.
      if (origin == "null") {
        out.approveForRun = true;
      } else {
        out.store = true;
      }
      break;
    case ConsentAnswer::kDeny:
      out.refuseForRun = true;
      out.refusal = Refusal::kDenied;
      break;
    case ConsentAnswer::kClosed:
      // Closing a notification is what a person does with one that shows no
      // buttons, or by reflex: it refuses the connections that waited, and
      // the next one asks again, until it happens too often.
      out.countDismissal = true;
      out.refusal = Refusal::kDismissed;
      break;
    case ConsentAnswer::kTimeout:
      out.refusal = Refusal::kNoAnswer;
      break;
    case ConsentAnswer::kNoService:
      // Nobody said no: a notification service that starts later may ask.
      out.warnNoService = true;
      out.refusal = Refusal::kNoService;
      break;
  }
  return out;
}

std::string RefusalWhy(Refusal refusal, const RefusalDetails& details) {
  switch (refusal) {
    case Refusal::kNotListed:
      return "not on the allowed origins";
    case Refusal::kDenied:
      return "denied";
    case Refusal::kDismissed:
      return "dismissed";
    case Refusal::kNoAnswer:
      return "no answer in " + std::to_string(details.answerSeconds) + " s";
    case Refusal::kNoService:
      return "no notification service";
    case Refusal::kTooManyQuestions:
      return "too many questions";
    case Refusal::kTooManyWaiting:
      return "too many connections waiting";
    case Refusal::kResting:
      return "not asked again until " + details.restUntil;
    case Refusal::kUnaskable:
      return "cannot be shown in a question";
  }
  return "refused";
}

std::string RefusalLogText(Refusal refusal, std::string_view origin, const RefusalDetails& details) {
  if (refusal == Refusal::kNotListed) return "origin not allowed: " + BrowserTextForLog(origin);
  return "origin not approved by the user: " + BrowserTextForLog(origin) + " (" + RefusalWhy(refusal, details) + ")";
}

std::string RefusalCloseReason(Refusal refusal, const RefusalDetails& details) {
  std::string reason = "not approved on the desktop: " + RefusalWhy(refusal, details);
  if (reason.size() > kLongestCloseReason) {
    reason.resize(kLongestCloseReason);
    while (!reason.empty() && IsContinuationByte(reason.back())) reason.pop_back();
    if (!reason.empty() && static_cast<unsigned char>(reason.back()) >= 0xC0) reason.pop_back();
  }
  return reason;
}

bool IsAskableOrigin(std::string_view origin) {
  if (origin.empty() || origin.size() > kLongestAskableOrigin) return false;
  // "null" is every file and every sandboxed frame of every site at once: a
  // yes for one page would admit them all, so only the allow-list admits it.
  if (origin == "null") return false;
  // Such a line of the approvals file would read as a comment, or as
  // another origin once its blanks are trimmed.
  if (origin.front() == '#' || IsBlank(origin.front()) || IsBlank(origin.back())) return false;
  return std::none_of(origin.begin(), origin.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string_view OriginHost(std::string_view origin) {
  const size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return origin;
  std::string_view rest = origin.substr(scheme + 3);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

std::string ShortenMiddle(std::string_view text, size_t head, size_t tail) {
  if (text.size() <= head + tail + 3) return std::string(text);
  // A character that a cut falls into is dropped whole.
  size_t head_end = head;
  while (head_end > 0 && IsContinuationByte(text[head_end])) --head_end;
  size_t tail_start = text.size() - tail;
  while (tail_start < text.size() && IsContinuationByte(text[tail_start])) ++tail_start;
  return std::string(text.substr(0, head_end)) + "\u2026" + std::string(text.substr(tail_start));
}

ConsentQuestion QuestionAbout(std::string_view origin) {
  ConsentQuestion q;
  if (origin == "null") {
    q.summary = "Remote control request from a local file";
    q.body = "A page opened from a file or a sandboxed frame wants to control this computer's pointer and keyboard";
    return q;
  }
  // Daemons cut a long summary at its end, so the host is shortened with
  // most of its end kept: that is where the site's own name is.
  q.summary = "Remote control request from " + ShortenMiddle(OriginHost(origin), 16, 40);
  q.body = ShortenMiddle(origin, 40, 80) + " wants to control this computer's pointer and keyboard";
  return q;
}

}  // namespace orvanta
