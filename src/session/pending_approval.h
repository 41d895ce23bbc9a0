// PendingApproval carries the verdict on one upgraded connection's origin,
// while the person at the desktop is asked about it, from the origin gate to
// the connection's session thread, which may begin to wait before or after
// the verdict arrives. Safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "session/handshake.h"

namespace orvanta {

class PendingApproval {
 public:
  explicit PendingApproval(std::string origin) : origin_(std::move(origin)) {}
  PendingApproval(const PendingApproval&) = delete;
  PendingApproval& operator=(const PendingApproval&) = delete;

  const std::string& Origin() const { return origin_; }

  // The gate's verdict; only the first one counts.
  void Decide(const UpgradeVerdict& verdict) {
    std::function<void()> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (verdict_) return;
      verdict_ = verdict;
      ready = std::move(ready_);
    }
    if (ready) ready();
  }

  // `ready` runs once the verdict is there: at once when it is already, else
  // on the thread that decides.
  void OnDecided(std::function<void()> ready) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!verdict_) {
        ready_ = std::move(ready);
        return;
      }
    }
    ready();
  }

  std::optional<UpgradeVerdict> Verdict() {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdict_;
  }

 private:
  const std::string origin_;
  std::mutex mutex_;
  std::optional<UpgradeVerdict> verdict_;  // GUARDED_BY(mutex_)
  std::function<void()> ready_;            // GUARDED_BY(mutex_)
};

}  // namespace orvanta
