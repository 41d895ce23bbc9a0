#include "base/x11_library.h"

#include <dlfcn.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "base/library_symbol.h"

namespace orvanta {
namespace {

// The registered displays: filled under g_mutex, read by the handlers on
// any thread.
struct Registered {
  std::atomic<Display*> display{nullptr};
  X11ErrorRecord record;
};
std::array<Registered, 4> g_registered;
std::mutex g_mutex;  // loading, registering

X11ErrorRecord* RecordOf(Display* display) {
  for (Registered& r : g_registered) {
    if (r.display.load() == display) return &r.record;
  }
  return nullptr;
}

// Xlib's default handlers print and end the process; these only take note.
// A request the server refuses (say, a property of a device that has just
// gone) is answered by the call's own result.
int OnXError(Display* display, XErrorEvent*) {
  if (X11ErrorRecord* record = RecordOf(display)) record->xError = true;
  return 0;
}

int OnIoError(Display* display) {
  if (X11ErrorRecord* record = RecordOf(display)) {
    record->ioErrno = errno;
    record->ioLost = true;
  }
  return 0;
}

// Returning leaves the process running; Xlib then answers every later call
// on this connection at once.
void OnIoErrorExit(Display*, void* record) { static_cast<X11ErrorRecord*>(record)->ioLost = true; }

}  // namespace

void* X11Library::Open(const char* name, std::string* err) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) *err = ::dlerror();
  return handle;
}

X11Library* X11Library::Load(std::string* err) {
  std::lock_guard<std::mutex> lock(g_mutex);
  static X11Library* loaded = nullptr;
  if (loaded != nullptr) return loaded;
  void* handle = Open("libX11.so.6", err);
  if (handle == nullptr) return nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XSetIOErrorHandler) set_io_error_handler = nullptr;
  decltype(&XSetIOErrorExitHandler) set_io_error_exit_handler = nullptr;
  if (!BindSymbol(handle, "XSetErrorHandler", &set_error_handler, err) ||
      !BindSymbol(handle, "XSetIOErrorHandler", &set_io_error_handler, err)) {
    return nullptr;
  }
  if (!BindSymbol(handle, "XSetIOErrorExitHandler", &set_io_error_exit_handler, err)) {
    *err = "libX11 lacks XSetIOErrorExitHandler (1.7 or later needed)";
    return nullptr;
  }
  set_error_handler(OnXError);
  set_io_error_handler(OnIoError);
  auto* library = new X11Library;  // kept for the process, as the library is
  library->handle_ = handle;
  library->set_io_error_exit_handler_ = set_io_error_exit_handler;
  loaded = library;
  return loaded;
}

X11ErrorRecord* X11Library::Register(Display* display, std::string* err) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Registered& r : g_registered) {
    if (r.display.load() != nullptr) continue;
    r.record.Clear();
    r.display = display;
    set_io_error_exit_handler_(display, OnIoErrorExit, &r.record);
    return &r.record;
  }
  *err = "too many X11 displays";
  return nullptr;
}

}  // namespace orvanta
