/*
 * Brings up an X connection in a fixed order (libX11, the subclass's library, the display, the
 * subclass's events), where the first failing step ends Open. The thread then hands queued events
 * to handleEvent and sleeps until the X socket or the stop descriptor wakes it. A lost connection
 * is noted in the shared error record, which Open and the loop both check.
 */
#include "desktop/x11_watcher.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>

#include "base/library_symbol.h"
#include "base/log.h"
#include "base/posix_error.h"

namespace orvanta {

X11Watcher::~X11Watcher() { Stop(); }

bool X11Watcher::Open(std::string* err) {
  if (!loadX11(err) || !loadExtension(err) || !connect(err) || !selectEvents(err)) return false;
  // The event selection may still sit in Xlib's output buffer. Sending it now also lets a broken
  // connection show in ioLost before Open reports success.
  flush_(display_);
  if (errors_->ioLost) {
    *err = "the X connection was lost";
    return false;
  }
  return true;
}

bool X11Watcher::loadX11(std::string* err) {
  x11_ = X11Library::Load(err);
  if (x11_ == nullptr) return false;
  void* x11 = x11_->Handle();
  return BindSymbol(x11, "XOpenDisplay", &open_display_, err) &&
         BindSymbol(x11, "XQueryExtension", &query_extension_, err) &&
         BindSymbol(x11, "XInternAtom", &intern_atom_, err) && BindSymbol(x11, "XPending", &pending_, err) &&
         BindSymbol(x11, "XNextEvent", &next_event_, err) && BindSymbol(x11, "XGetEventData", &get_event_data_, err) &&
         BindSymbol(x11, "XFreeEventData", &free_event_data_, err) && BindSymbol(x11, "XFlush", &flush_, err) &&
         BindSymbol(x11, "XFree", &free_, err);
}

bool X11Watcher::connect(std::string* err) {
  // Read for the error message alone: given a null name, XOpenDisplay looks up DISPLAY itself.
  const char* name = std::getenv("DISPLAY");
  const std::string display_name = name ? name : "";
  display_ = open_display_(nullptr);
  if (display_ == nullptr) {
    *err = "cannot open display \"" + EscapeForLog(display_name) + "\"";
    return false;
  }
  errors_ = x11_->Register(display_, err);
  if (errors_ == nullptr) return false;
  root_ = DefaultRootWindow(display_);
  return true;
}

bool X11Watcher::Start(std::function<void(const std::string& why)> lost, std::string* err) {
  lost_ = std::move(lost);
  return worker_.Start([this] { run(); }, err);
}

void X11Watcher::Stop() { worker_.Stop(); }

void X11Watcher::run() {
  const int x_fd = ConnectionNumber(display_);
  for (;;) {
    // XPending reads whatever the server has sent without blocking.
    while (!errors_->ioLost && pending_(display_) > 0) {
      XEvent event;
      next_event_(display_, &event);
      handleEvent(event);
    }
    if (errors_->ioLost) break;
    // Sleep only once XPending has returned 0: events already in Xlib's queue no longer make the
    // socket readable, so they would wait for the next traffic.
    pollfd fds[] = {{x_fd, POLLIN, 0}, {worker_.StopFd(), POLLIN, 0}};
    int n = RetryOnEintr([&] { return ::poll(fds, 2, -1); });
    // A requested stop returns here, past the lost_ call below.
    if (n < 0 || fds[1].revents != 0) return;
    // A hangup with input still readable goes round again, so that XPending can read what is left.
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
      errors_->ioLost = true;
      break;
    }
  }
  int code = errors_->ioErrno.load();
  if (lost_) {
    lost_(code != 0 && code != EAGAIN ? PosixError("X connection", code)
                                      : "X connection broken (explicit kill or server shutdown)");
  }
}

}  // namespace orvanta
