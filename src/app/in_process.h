// Start-up of in-process X11 injection (--in-process): the character-type
// locale libxdo types with, the standard-error descriptor it may write to,
// and the choice between libxdo and running the tools, with its log line.
// The free functions are called on the main thread during start-up, before
// other threads exist; InProcessInjection::PageConnected on session threads.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "input/input_handler.h"
#include "tools/posix_runner.h"
#include "backends/x11/xdo_injector.h"

namespace orvanta {

// True when a locale name such as "en_US.UTF-8" or "C.utf8" has the UTF-8
// character set (compared without case and dashes).
bool LocaleIsUtf8(std::string_view name);

// What the helper's own environment needs so that a program that calls
// setlocale(LC_CTYPE, "") gets a UTF-8 character type: nothing when the
// inherited one (LC_ALL, else LC_CTYPE, else LANG) already is; otherwise
// LC_CTYPE=C.UTF-8, and LC_ALL removed when it is set, since it would win.
struct CtypeFix {
  bool setCtype = false;
  bool unsetAll = false;
};
CtypeFix Utf8CtypeFix(const std::function<const char*(const char*)>& getenv);

// The same fix as changes to a run's environment (tools/runner.h), for the
// programs that read text as the character type says (xdotool type).
CommandRunner::EnvironmentChanges Utf8CtypeChanges(const CtypeFix& fix);

// Keeps the inherited environment for every tool run, then applies
// Utf8CtypeFix to the helper's own. Before any thread starts.
void PrepareInProcessEnvironment(PosixRunner& runner);

// In-process injection through libxdo, whose libraries (libX11 and what it
// pulls in, about 1 MiB resident) only load once a page is there to use
// them.
class InProcessInjection {
 public:
  InProcessInjection() = default;
  InProcessInjection(const InProcessInjection&) = delete;
  InProcessInjection& operator=(const InProcessInjection&) = delete;

  // After InputHandler::Init: with the xdotool backend, hands `injector` to
  // `input`, with descriptor 2 on the null device from then on (the log
  // moves to a descriptor of its own when it is standard error), and logs
  // the choice. When libxdo.so.3 is where the loader finds it and the
  // start-up probe reached the display, the injector is opened by the first
  // PageConnected; otherwise it is opened here, and when that fails the
  // reason is logged and everything left as it was. With ydotool logs a
  // note. `log_fd` is the descriptor the log writes to.
  void Start(InputHandler& input, XdoInjector& injector, int log_fd);

  // Once a page has connected, before its first message: the first call
  // opens the injector that Start left closed; when that fails, logs why,
  // and the injector sends every operation to xdotool. Calls made
  // meanwhile wait for it; later ones return at once.
  void PageConnected();

 private:
  // Opens the injector; false, with the reason logged and descriptor 2 as
  // it was, when that fails.
  bool open();

  XdoInjector* injector_ = nullptr;
  int log_fd_ = 2;
  int saved_stderr_ = -1;  // the standard error that descriptor 2 was
  bool deferred_ = false;
  std::once_flag opened_;
};

}  // namespace orvanta
