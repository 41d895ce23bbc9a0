/*
 * Holds weak references in arrival order under one mutex, so the list does not own its
 * connections; Add trims from the front.
 */
#include "session/pending_handshakes.h"

#include <vector>

namespace orvanta {

void PendingHandshakes::Add(const std::shared_ptr<PendingConnection>& conn) {
  std::vector<std::shared_ptr<PendingConnection>> evicted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Dead entries go first, so they cannot cost a live connection its place.
    items_.remove_if([](const std::weak_ptr<PendingConnection>& w) { return w.expired(); });
    items_.push_back(conn);
    while (items_.size() > limit_) {
      if (auto oldest = items_.front().lock()) evicted.push_back(std::move(oldest));
      items_.pop_front();
    }
  }
  // Outside the lock: Abort may end up in Remove.
  for (auto& c : evicted) c->Abort();
}

void PendingHandshakes::Remove(const PendingConnection* conn) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = items_.begin(); it != items_.end();) {
    auto held = it->lock();
    if (!held || held.get() == conn) {
      it = items_.erase(it);  // expired entries go too
    } else {
      ++it;
    }
  }
}

// May count connections already destroyed, since expired entries stay until the next Add or
// Remove.
size_t PendingHandshakes::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

}  // namespace orvanta
