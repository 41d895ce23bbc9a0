// ContextWaitHook makes a session thread's waits (a tool run's end, a pause
// between typed characters) run the session's I/O context meanwhile, so the
// session's writes go out while its thread waits. It only runs handlers that
// are ready; what those do (finish a write, queue a posted message, store a
// message read ahead) never starts the handling of another message, which
// happens outside any handler. One per session thread, installed with
// ScopedWaitHook for the thread's whole life; used on that thread only.
#pragma once

#include <boost/asio/io_context.hpp>

#include "base/blocking_wait.h"

namespace orvanta {

class ContextWaitHook : public WaitHook {
 public:
  explicit ContextWaitHook(boost::asio::io_context& ioc) : ioc_(ioc) {}

  bool WaitReadable(int fd, WaitDeadline deadline) override;
  void SleepUntil(WaitClock::time_point deadline) override;

 private:
  boost::asio::io_context& ioc_;
};

// Runs one ready handler of `ioc`, waiting for one if none is ready. A
// handler that throws ends only its own operation: logged, not passed on.
// False when the context has no work left (nothing would ever be ready).
bool RunOneHandler(boost::asio::io_context& ioc);

// Runs `ioc`'s handlers one at a time until `done()` is true; true when it
// is, false when the context ran out of work first (`done()` never will be).
template <typename Done>
bool RunUntil(boost::asio::io_context& ioc, Done done) {
  while (!done()) {
    if (!RunOneHandler(ioc)) return false;
  }
  return true;
}

}  // namespace orvanta
