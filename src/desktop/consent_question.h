// A yes-or-no question put to the person at the desktop, and how it ended:
// the whole text the person reads (title, body, the two buttons) in one
// value, so that what is asked is written in one place, and the one answer
// type that every asker reports. Plain values, no state.
#pragma once

#include <string>

namespace orvanta {

struct ConsentQuestion {
  std::string summary;  // the title line: short, names what asks
  std::string body;     // plain text; whoever shows it escapes it for markup
  std::string allowLabel = "Allow";
  std::string denyLabel = "Deny";
};

// How a question ended.
enum class ConsentAnswer {
  kAllow,
  kDeny,
  kClosed,     // closed without an action (dismissed, or by the daemon)
  kTimeout,    // no answer within the time limit
  kNoService,  // no session bus, no service with actions, or it left
};

}  // namespace orvanta
