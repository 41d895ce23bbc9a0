/*
 * Runs a caller's loop on a thread and ends it by writing to an eventfd that the loop polls, then
 * joining.
 */
#include "base/stoppable_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/posix_error.h"

namespace orvanta {

bool StoppableThread::Start(std::function<void()> loop, std::string* err) {
  // Made before the thread, whose loop polls it from the start.
  stop_fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_fd_.Get() < 0) {
    *err = PosixError("eventfd", errno);
    return false;
  }
  try {
    thread_ = std::thread(std::move(loop));
  } catch (const std::system_error& e) {
    *err = e.what();
    return false;
  }
  return true;
}

void StoppableThread::Stop() {
  // Lets the destructor follow an explicit Stop.
  if (!thread_.joinable()) return;
  uint64_t one = 1;
  RetryOnEintr([&] { return ::write(stop_fd_.Get(), &one, sizeof one); });
  thread_.join();
}

}  // namespace orvanta
