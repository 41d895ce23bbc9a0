// The rules that admit a browser origin, as pure decisions over plain facts:
// which policy a configured allow-list gives (a list, "*" for any origin, or
// none: ask the person at the desktop), what a handshake's origin gets under
// it, what the person's answer leads to, why a refusal happened in words, and
// the question's wording. No I/O and no state; OriginGate keeps the state and
// calls these from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/consent_question.h"

namespace orvanta {

enum class OriginPolicy {
  kList,       // only the origins listed
  kAnyOrigin,  // the list is "*": every origin
  kAskUser,    // no list: the person at the desktop decides each new origin
};

// The policy of a configured allow-list (its entries, already split): none or
// no entries asks the user; an entry "*" admits any origin.
OriginPolicy PolicyOfList(const std::optional<std::vector<std::string>>& list);

// Why an origin is refused.
enum class Refusal {
  kNotListed,         // kList: not on the list
  kDenied,            // Deny was clicked, now or earlier in this run
  kDismissed,         // the question was closed without an answer
  kNoAnswer,          // the question was not answered in time
  kNoService,         // nobody could be asked
  kTooManyQuestions,  // as many questions as may be on screen at once are
  kTooManyWaiting,    // the open question holds as many connections as it may
  kResting,           // dismissed too often: not asked again for a while
  kUnaskable,         // an Origin that no question can show
};

// What is known about one handshake when it is decided.
struct OriginFacts {
  OriginPolicy policy = OriginPolicy::kAskUser;
  bool hasOrigin = false;  // the request carries an Origin header (a browser)
  bool listed = false;     // kList: the Origin equals one entry exactly
  // kAskUser:
  bool approved = false;         // stored, or approved earlier in this run
  bool denied = false;           // Deny clicked earlier in this run
  bool askable = true;           // an Origin a question can show (see IsAskableOrigin)
  bool resting = false;          // dismissed too often lately
  bool questionOpen = false;     // a question about this origin is on screen
  bool roomToWait = true;        // that question can hold one more connection
  bool questionSlotFree = true;  // fewer questions are open than may be
};

enum class OriginStep {
  kServe,   // upgrade now
  kRefuse,  // 403 now, for `refusal`
  kAsk,     // upgrade now, ask, and serve the session once the user allows
  kJoin,    // the same, waiting for the question already open
};

struct OriginDecision {
  OriginStep step = OriginStep::kServe;
  Refusal refusal = Refusal::kNotListed;  // kRefuse only
};

OriginDecision DecideOrigin(const OriginFacts& facts);

struct AnswerOutcome {
  bool serve = false;                  // serve the waiting connections
  bool store = false;                  // keep the approval in the approvals file
  bool approveForRun = false;          // keep the approval in memory until exit
  bool refuseForRun = false;           // refuse the origin at once from now on
  bool countDismissal = false;         // one more dismissal of the origin
  bool warnNoService = false;          // the user could not be asked at all
  Refusal refusal = Refusal::kDenied;  // when not served
};

// `origin` is the Origin asked about; "null" is approved for this run only.
AnswerOutcome OutcomeOfAnswer(ConsentAnswer answer, std::string_view origin);

// What a refusal's words need beyond its kind.
struct RefusalDetails {
  int64_t answerSeconds = 60;  // kNoAnswer: how long the question waited
  std::string restUntil;       // kResting: the local time asking resumes
};

// The words for why: "denied", "dismissed", "no answer in 60 s", "no
// notification service", "too many questions", "too many connections
// waiting", "not asked again until 14:05:09", "cannot be shown in a question".
std::string RefusalWhy(Refusal refusal, const RefusalDetails& details);

// The log text of a refusal: "origin not allowed: ORIGIN", or "origin not
// approved by the user: ORIGIN (WHY)". The origin is shown as the log shows
// what browsers send (BrowserTextForLog).
std::string RefusalLogText(Refusal refusal, std::string_view origin, const RefusalDetails& details);

// The reason of the close frame (code 1008) that ends a connection refused
// after its upgrade, for the page to show: "not approved on the desktop: WHY",
// at most 123 bytes.
std::string RefusalCloseReason(Refusal refusal, const RefusalDetails& details);

// True when an Origin may be shown in a question and kept as one line of the
// approvals file: not empty, at most kLongestAskableOrigin bytes, free of
// control characters, neither starting with "#" (a comment there) nor with
// or ending in a blank, and not "null", which only the allow-list admits.
// Browsers never send anything else.
inline constexpr size_t kLongestAskableOrigin = 1024;
bool IsAskableOrigin(std::string_view origin);

// The host of an origin "scheme://host[:port]" (an IPv6 host keeps its
// brackets); the whole text when it has no "://".
std::string_view OriginHost(std::string_view origin);

// `text` whole when it has at most head + tail + 3 bytes; otherwise its
// first `head` and last `tail` bytes around "…", never splitting a UTF-8
// sequence.
std::string ShortenMiddle(std::string_view text, size_t head, size_t tail);

// The question about `origin`: the summary names its host, the body shows
// the whole origin ("<origin> wants to control this computer's pointer and
// keyboard"), both shortened in the middle when long, so that the end of a
// host, where the site's own name is, always shows. "null" gets the words
// for a page opened from a file.
ConsentQuestion QuestionAbout(std::string_view origin);

}  // namespace orvanta
