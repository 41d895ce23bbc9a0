#include "app/browser_origins.h"

#include <cstdlib>
#include <vector>

#include "app/config.h"
#include "app/exit_policy.h"
#include "base/log.h"
#include "desktop/notification_consent.h"
#include "session/approved_origins.h"
#include "session/origin_gate.h"

namespace orvanta {
namespace {

constexpr const char* kSummary = "Remote control of this computer";

UserAnswer ToUserAnswer(NotificationConsent::Answer answer) {
  switch (answer) {
    case NotificationConsent::Answer::kAllow: return UserAnswer::kAllow;
    case NotificationConsent::Answer::kDeny: return UserAnswer::kDeny;
    case NotificationConsent::Answer::kClosed: return UserAnswer::kClosed;
    case NotificationConsent::Answer::kTimeout: return UserAnswer::kTimeout;
    case NotificationConsent::Answer::kNoService: return UserAnswer::kNoService;
  }
  return UserAnswer::kNoService;
}

// How long a question waits for its answer. ORVANTA_TEST_CONSENT_TIMEOUT_MS
// shortens it for the process tests only (a hidden knob, not a setting:
// users always get the full minute).
int64_t QuestionTimeLimitMs(const EnvironmentReader& getenv) {
  const std::string text = ReadEnvironment(getenv, "ORVANTA_TEST_CONSENT_TIMEOUT_MS");
  char* end = nullptr;
  const long long ms = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
  if (ms > 0 && end != nullptr && *end == '\0') return ms;
  return NotificationConsent::kDefaultTimeLimitMs;
}

}  // namespace

std::shared_ptr<OriginGate> MakeOriginGate(const std::optional<std::string>& allowedOrigins,
                                           const EnvironmentReader& getenv, ExitPolicy& exitPolicy) {
  std::optional<std::vector<std::string>> list;
  if (allowedOrigins) list = SplitOrigins(*allowedOrigins);
  const OriginPolicy policy = PolicyOfList(list);
  const std::string approvals = ApprovedOriginsPath(getenv);
  switch (policy) {
    case OriginPolicy::kList:
      break;
    case OriginPolicy::kAnyOrigin:
      LogLine("WARNING: no allowed origins configured: any web page on this machine can drive this desktop");
      break;
    case OriginPolicy::kAskUser:
      if (approvals.empty()) {
        LogLine("No allowed origins configured: the user at the desktop approves each browser origin "
                "(for this run only: no state directory)");
      } else {
        Logf("No allowed origins configured: the user at the desktop approves each browser origin "
             "(approvals kept in %s)", approvals.c_str());
      }
      break;
  }
  // Never destroyed: held handshakes may wait on it until the process ends.
  static NotificationConsent& consent = *new NotificationConsent(QuestionTimeLimitMs(getenv));
  return OriginGate::Create(policy, list.value_or(std::vector<std::string>{}), approvals,
                            [&exitPolicy](const std::string&, const std::string& question,
                                          std::function<void(UserAnswer)> done) {
                              // An open question is a page still waiting: no
                              // grace period runs out while the user decides.
                              exitPolicy.PageWaiting();
                              consent.Ask(kSummary, question,
                                          [&exitPolicy, done = std::move(done)](NotificationConsent::Answer a) {
                                            done(ToUserAnswer(a));
                                            exitPolicy.PageDoneWaiting();
                                          });
                            });
}

}  // namespace orvanta
