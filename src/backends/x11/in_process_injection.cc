#include "backends/x11/in_process_injection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/library_search.h"
#include "base/log.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

// Descriptor 2 onto the null device; the old one is returned, close-on-exec,
// or -1 with the reason in *err.
int SilenceStandardError(std::string* err) {
  int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) {
    *err = PosixError("dup standard error", errno);
    return -1;
  }
  int null_fd = RetryOnEintr([] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); });
  if (null_fd < 0 || ::dup2(null_fd, 2) < 0) {
    *err = PosixError("open /dev/null", errno);
    if (null_fd >= 0) ::close(null_fd);
    ::close(saved);
    return -1;
  }
  ::close(null_fd);
  return saved;
}

}  // namespace

bool InProcessInjection::Start(XdoInjector& injector, int log_fd, bool screen_size_found) {
  // libxdo prints some errors to standard error whatever its quiet flag
  // says; they must not reach the log, which keeps a descriptor of its own.
  std::string why;
  saved_stderr_ = SilenceStandardError(&why);
  if (saved_stderr_ < 0) {
    Logf("WARNING: in-process injection unavailable: %s; running xdotool instead", why.c_str());
    return false;
  }
  if (log_fd == 2) SetLogFd(saved_stderr_);
  injector_ = &injector;
  log_fd_ = log_fd;
  // Where the library is missing or the display did not answer, opening
  // now puts the reason in the start-up log.
  deferred_ = screen_size_found && !FindLibrary(XdoInjector::kLibrary).empty();
  if (!deferred_ && !open()) return false;
  LogLine("Input injection: in-process (libxdo)");
  return true;
}

void InProcessInjection::PageConnected() {
  if (!deferred_) return;
  std::call_once(opened_, [this] { open(); });
}

bool InProcessInjection::open() {
  std::string why;
  if (injector_->Open(&why)) {
    if (log_fd_ != 2) ::close(saved_stderr_);
    return true;
  }
  ::dup2(saved_stderr_, 2);
  if (log_fd_ == 2) SetLogFd(2);
  ::close(saved_stderr_);
  Logf("WARNING: in-process injection unavailable: %s; running xdotool instead", why.c_str());
  return false;
}

}  // namespace orvanta
