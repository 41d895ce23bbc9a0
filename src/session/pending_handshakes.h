// PendingHandshakes bounds the accepted connections that have not finished
// their opening handshake (idle ones included): past the bound, the oldest
// waiting one is closed, so that connections which send half a request and
// wait cannot take every descriptor. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace orvanta {

// A connection that can be closed while it waits for its handshake.
class PendingConnection {
 public:
  virtual ~PendingConnection() = default;
  // Closes the connection; called at most once, from any thread.
  virtual void Abort() = 0;
};

class PendingHandshakes {
 public:
  static constexpr size_t kDefaultLimit = 64;

  explicit PendingHandshakes(size_t limit = kDefaultLimit) : limit_(limit) {}
  PendingHandshakes(const PendingHandshakes&) = delete;
  PendingHandshakes& operator=(const PendingHandshakes&) = delete;

  // Adds a newly accepted connection; when that makes more than the limit,
  // the oldest ones are taken out and aborted.
  void Add(const std::shared_ptr<PendingConnection>& conn);

  // Takes a connection out (its handshake ended, or it closed). Unknown
  // connections are ignored.
  void Remove(const PendingConnection* conn);

  size_t Size();

 private:
  const size_t limit_;
  std::mutex mutex_;                                   // guards items_
  std::list<std::weak_ptr<PendingConnection>> items_;  // oldest first
};

}  // namespace orvanta
