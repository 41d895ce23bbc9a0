#include "session/context_wait_hook.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <exception>

#include "base/log.h"

namespace orvanta {

namespace net = boost::asio;
using boost::system::error_code;

bool RunOneHandler(net::io_context& ioc) {
  try {
    return ioc.run_one() > 0;
  } catch (const std::exception& e) {
    Logf("Connection failed: %s", e.what());
  } catch (...) {
    LogLine("Connection failed: unknown error");
  }
  return true;
}

bool ContextWaitHook::WaitReadable(int fd, WaitDeadline deadline) {
  if (ioc_.stopped()) return PollReadable(fd, deadline);
  net::posix::stream_descriptor descriptor(ioc_);
  error_code ec;
  descriptor.assign(fd, ec);
  if (ec) return PollReadable(fd, deadline);
  // Both handlers refer to this frame: the wait returns only after both ran.
  bool readable = false;
  bool waiting = true;
  descriptor.async_wait(net::posix::stream_descriptor::wait_read, [&](const error_code& e) {
    waiting = false;
    readable = !e;
  });
  std::optional<net::steady_timer> timer;
  bool timing = false;
  bool expired = false;
  if (deadline) {
    timer.emplace(ioc_, *deadline);
    timing = true;
    timer->async_wait([&](const error_code& e) {
      timing = false;
      expired = !e;
    });
  }
  RunUntil(ioc_, [&] { return !waiting || expired; });
  if (waiting) descriptor.cancel(ec);
  if (timing) timer->cancel();
  RunUntil(ioc_, [&] { return !waiting && !timing; });
  // The descriptor belongs to the caller: it stays open.
  descriptor.release();
  return readable;
}

void ContextWaitHook::SleepUntil(WaitClock::time_point deadline) {
  if (ioc_.stopped()) return PlainSleepUntil(deadline);
  net::steady_timer timer(ioc_, deadline);
  bool timing = true;
  timer.async_wait([&](const error_code&) { timing = false; });
  RunUntil(ioc_, [&] { return !timing; });
}

}  // namespace orvanta
