// Start-up of in-process X11 injection (--in-process) for the X11 backend:
// the standard-error descriptor libxdo may write to, and the choice between
// libxdo and running xdotool, with its log line. libxdo's libraries (libX11
// and what it pulls in, about 1 MiB resident) only load once a page is there
// to use them. Start runs once on the start-up thread; PageConnected on any
// session thread.
#pragma once

#include <mutex>

#include "backends/x11/xdo_injector.h"

namespace orvanta {

class InProcessInjection {
 public:
  InProcessInjection() = default;
  InProcessInjection(const InProcessInjection&) = delete;
  InProcessInjection& operator=(const InProcessInjection&) = delete;

  // Once the X11 backend is chosen: puts descriptor 2 on the null device
  // from then on (the log moves to a descriptor of its own when it is
  // standard error) and logs the choice. When libxdo.so.3 is where the
  // loader finds it and the start-up probe reached the display
  // (`screen_size_found`), the injector is opened by the first PageConnected;
  // otherwise it is opened here. True when `injector` is to be used; false,
  // with the reason logged and everything left as it was, otherwise.
  // `log_fd` is the descriptor the log writes to.
  bool Start(XdoInjector& injector, int log_fd, bool screen_size_found);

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
