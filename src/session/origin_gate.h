// OriginGate admits the browser origins of WebSocket handshakes under the
// configured policy (origin_policy.h). When the person at the desktop decides
// (no list), it owns the run's state of that: the one open question per
// origin and the handshakes waiting for its answer, the origins refused in
// this run, the "null" approval, and the writes of the approvals file. Check
// is called on the I/O thread and never waits for the user; answers come on
// the asker's thread. Every method is safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session/handshake.h"
#include "session/origin_policy.h"

namespace orvanta {

class OriginGate : public std::enable_shared_from_this<OriginGate> {
 public:
  // Shows `question` about `origin` to the person at the desktop and calls
  // `done` once with the answer, from any thread, possibly before returning.
  using Asker = std::function<void(const std::string& origin, const std::string& question,
                                   std::function<void(UserAnswer)> done)>;
  // Receives a held handshake's verdict (status 0: upgrade).
  using Decided = std::function<void(const UpgradeVerdict&)>;

  // `list`: the allow-list's entries (kList); `approvals_path`: the
  // approvals file (kAskUser; empty when there is no state directory, and
  // approvals then last for the run); `ask`: how the user is asked (kAskUser).
  static std::shared_ptr<OriginGate> Create(OriginPolicy policy, std::vector<std::string> list,
                                            std::string approvals_path, Asker ask);

  // Decides the origin of one handshake that passed every other check. True
  // with *verdict set when that is done at once; false when the handshake is
  // held for the user's answer: `decided` then gets the verdict once, on the
  // asker's thread (possibly before Check returns).
  bool Check(const std::optional<std::string>& origin, UpgradeVerdict* verdict, Decided decided);

  OriginPolicy policy() const { return policy_; }

 private:
  OriginGate(OriginPolicy policy, std::vector<std::string> list, std::string approvals_path, Asker ask);
  void onAnswer(const std::string& origin, UserAnswer answer);

  const OriginPolicy policy_;
  const std::vector<std::string> list_;
  const std::string approvals_path_;
  const Asker ask_;

  std::mutex mutex_;
  std::map<std::string, std::vector<Decided>> waiting_;  // GUARDED_BY(mutex_): one entry per open question
  std::set<std::string> refused_;                        // GUARDED_BY(mutex_)
  std::set<std::string> approved_for_run_;               // GUARDED_BY(mutex_)
  bool warned_no_service_ = false;                       // GUARDED_BY(mutex_)
  std::mutex file_mutex_;  // writers of the approvals file take turns
};

}  // namespace orvanta
