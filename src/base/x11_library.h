// The process's one copy of libX11, loaded at run time with dlopen (so the
// helper runs where it is missing), and the process's Xlib error handlers.
// Every X display the helper opens (libxdo's, each watcher's) is registered
// here and gets an error record of its own, set by the handlers on the
// thread that met the error and read by the display's owner: no handler
// chains to another, so the users may open their displays in any order.
// It lives in base because both the in-process injector (backends/x11/) and the
// watchers (desktop/) use it, and adapters do not include each other.
//
// Load and Register may be called on any thread (one lock orders them); a
// record's flags are atomic.
#pragma once

#include <atomic>
#include <string>

extern "C" {
#include <X11/Xlib.h>
}

namespace orvanta {

// What the error handlers noted for one display since its owner last
// cleared it.
struct X11ErrorRecord {
  std::atomic<bool> ioLost{false};  // the connection is gone (for good)
  std::atomic<int> ioErrno{0};      // errno when it went, 0 if none
  std::atomic<bool> xError{false};  // the server refused a request
  void Clear() {
    ioLost = false;
    ioErrno = 0;
    xError = false;
  }
};

class X11Library {
 public:
  // Loads libX11.so.6 (or finds it loaded) and installs the error handlers,
  // once for the process; later calls give the same library. Null with the
  // reason in *err, also when libX11 is older than 1.7 (without
  // XSetIOErrorExitHandler a lost server would end the process).
  static X11Library* Load(std::string* err);

  // Loads another library, say "libXi.so.6", or finds it loaded. Null with
  // dlerror's text in *err.
  static void* Open(const char* name, std::string* err);

  // dlopen's handle of libX11, for the functions its users look up.
  void* Handle() const { return handle_; }

  // Records the errors on `display` (just opened by the caller) in a record
  // of its own, and makes a lost server leave the process running. The
  // record stays for the process. Null when too many displays are
  // registered.
  X11ErrorRecord* Register(Display* display, std::string* err);

 private:
  X11Library() = default;

  void* handle_ = nullptr;
  decltype(&XSetIOErrorExitHandler) set_io_error_exit_handler_ = nullptr;
};

}  // namespace orvanta
