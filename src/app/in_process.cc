#include "app/in_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/environment.h"
#include "base/library_search.h"
#include "base/log.h"
#include "base/posix_error.h"
#include "base/utf8_text.h"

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

bool LocaleIsUtf8(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded = LowerAscii(codeset);
  std::erase(folded, '-');
  return folded == "utf8";
}

CtypeFix Utf8CtypeFix(const std::function<const char*(const char*)>& getenv) {
  CtypeFix fix;
  std::string all = ReadEnvironment(getenv, "LC_ALL");
  std::string ctype = ReadEnvironment(getenv, "LC_CTYPE");
  std::string effective = !all.empty() ? all : !ctype.empty() ? ctype : ReadEnvironment(getenv, "LANG");
  if (LocaleIsUtf8(effective)) return fix;
  fix.setCtype = true;
  fix.unsetAll = !all.empty();
  return fix;
}

CommandRunner::EnvironmentChanges Utf8CtypeChanges(const CtypeFix& fix) {
  CommandRunner::EnvironmentChanges changes;
  if (fix.unsetAll) changes.emplace_back("LC_ALL");
  if (fix.setCtype) changes.emplace_back("LC_CTYPE=C.UTF-8");
  return changes;
}

void PrepareInProcessEnvironment(PosixRunner& runner) {
  runner.KeepEnvironment();
  CtypeFix fix = Utf8CtypeFix(nullptr);
  if (fix.unsetAll) ::unsetenv("LC_ALL");
  if (fix.setCtype) ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

void InProcessInjection::Start(InputHandler& input, XdoInjector& injector, int log_fd) {
  if (input.backend == backendYdotool) {
    LogLine("NOTE: in-process injection is for X11 only; running ydotool");
    return;
  }
  if (input.backend != backendXdotool) return;

  // libxdo prints some errors to standard error whatever its quiet flag
  // says; they must not reach the log, which keeps a descriptor of its own.
  std::string why;
  saved_stderr_ = SilenceStandardError(&why);
  if (saved_stderr_ < 0) {
    Logf("WARNING: in-process injection unavailable: %s; running xdotool instead", why.c_str());
    return;
  }
  if (log_fd == 2) SetLogFd(saved_stderr_);
  injector_ = &injector;
  log_fd_ = log_fd;
  // Where the library is missing or the display did not answer, opening
  // now puts the reason in the start-up log.
  deferred_ = input.ScreenSizeFound() && !FindLibrary(XdoInjector::kLibrary).empty();
  if (!deferred_ && !open()) return;
  input.SetInjector(&injector);
  LogLine("Input injection: in-process (libxdo)");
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
