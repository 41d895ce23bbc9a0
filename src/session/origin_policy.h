// The rules that admit a browser origin, as pure decisions over plain facts:
// which policy a configured allow-list gives (a list, "*" for any origin, or
// none: ask the person at the desktop), what a handshake's origin gets under
// it, what the person's answer leads to, and the question's wording. No I/O
// and no state; OriginGate keeps the state and calls these from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

enum class OriginPolicy {
  kList,       // only the origins listed
  kAnyOrigin,  // the list is "*": every origin
  kAskUser,    // no list: the person at the desktop decides each new origin
};

// The policy of a configured allow-list (its entries, already split): none or
// no entries asks the user; an entry "*" admits any origin.
OriginPolicy PolicyOfList(const std::optional<std::vector<std::string>>& list);

// What is known about one handshake when it is decided.
struct OriginFacts {
  OriginPolicy policy = OriginPolicy::kAskUser;
  bool hasOrigin = false;  // the request carries an Origin header (a browser)
  bool listed = false;     // kList: the Origin equals one entry exactly
  bool approved = false;   // kAskUser: stored, or approved earlier in this run
  bool refused = false;    // kAskUser: refused earlier in this run
  bool askable = true;     // kAskUser: an Origin a question can show (see IsAskableOrigin)
};

enum class OriginStep {
  kServe,              // upgrade now
  kRefuseNotListed,    // 403, "origin not allowed: %s"
  kRefuseNotApproved,  // 403, "origin not approved by the user: %s"
  kAsk,                // hold the handshake until the user answers
};

OriginStep DecideOrigin(const OriginFacts& facts);

// How a question ended.
enum class UserAnswer {
  kAllow,
  kDeny,
  kClosed,     // the notification was closed without an answer
  kTimeout,    // no answer in time
  kNoService,  // no session bus, no notification service, or it left
};

struct AnswerOutcome {
  bool serve = false;             // upgrade the held handshakes
  bool store = false;             // keep the approval in the approvals file
  bool approveForRun = false;     // keep the approval in memory until exit
  bool refuseForRun = false;      // refuse the origin at once from now on
  bool warnNoService = false;     // the user could not be asked at all
};

// `origin` is the Origin asked about; "null" is approved for this run only.
AnswerOutcome OutcomeOfAnswer(UserAnswer answer, std::string_view origin);

// True when an Origin may be shown in a question and kept as one line of the
// approvals file: not empty, at most kLongestAskableOrigin bytes, and free of
// control characters (browsers never send anything else), and not "null",
// which only the allow-list admits.
inline constexpr size_t kLongestAskableOrigin = 1024;
bool IsAskableOrigin(std::string_view origin);

// The notification's text: "<origin> wants to control this computer's pointer
// and keyboard", or for "null" the words for a page opened from a file.
std::string ConsentQuestion(std::string_view origin);

}  // namespace orvanta
