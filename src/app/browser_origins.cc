#include "app/browser_origins.h"

#include <chrono>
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

// How long an exit waits for the questions on screen to be withdrawn.
constexpr std::chrono::milliseconds kWithdrawLimit{500};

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
        LogLine(
            "No allowed origins configured: the user at the desktop approves each browser origin "
            "(for this run only: no state directory)");
      } else {
        Logf(
            "No allowed origins configured: the user at the desktop approves each browser origin "
            "(approvals kept in %s)",
            approvals.c_str());
      }
      break;
  }
  // Never destroyed: waiting connections may wait on it until the process
  // ends. Both exits withdraw what it shows.
  const int64_t time_limit_ms = QuestionTimeLimitMs(getenv);
  static NotificationConsent& consent = *new NotificationConsent(time_limit_ms);
  exitPolicy.SetBeforeExit([] { consent.WithdrawAll(kWithdrawLimit); });
  OriginGate::Settings settings;
  settings.answerSeconds = (time_limit_ms + 999) / 1000;
  return OriginGate::Create(
      policy, list.value_or(std::vector<std::string>{}), approvals,
      [&exitPolicy](const std::string&, const ConsentQuestion& question, std::function<void(ConsentAnswer)> done) {
        // An open question is a page still waiting: no grace period runs
        // out while the user decides.
        exitPolicy.PageWaiting();
        consent.Ask(question, [&exitPolicy, done = std::move(done)](ConsentAnswer a) {
          done(a);
          exitPolicy.PageDoneWaiting();
        });
      },
      std::move(settings));
}

}  // namespace orvanta
