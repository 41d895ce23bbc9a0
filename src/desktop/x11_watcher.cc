#include "desktop/x11_watcher.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

// Types and macros only: every function is looked up with dlsym, so nothing
// here links against libX11, libXi or libXrandr.
extern "C" {
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
}

#include "base/library_symbol.h"
#include "base/log.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

// The displays the watchers opened, so that the process-wide Xlib error
// handlers can tell their errors from those of other connections. Slots are
// filled on the start-up thread before the watchers' threads start; each
// slot's flags are then set by the handlers on that watcher's own thread.
struct WatchedDisplay {
  bool claimed = false;  // under g_handlers_mutex
  std::atomic<Display*> display{nullptr};
  std::atomic<bool> io_lost{false};
  std::atomic<int> io_errno{0};
};
std::array<WatchedDisplay, 4> g_watched;
std::mutex g_handlers_mutex;  // installing the handlers, filling slots
XErrorHandler g_previous_error = nullptr;
XIOErrorHandler g_previous_io_error = nullptr;

WatchedDisplay* FindWatched(Display* display) {
  for (WatchedDisplay& w : g_watched) {
    if (w.display.load() == display) return &w;
  }
  return nullptr;
}

// A request the server refuses (say, a property of a device that has just
// gone) is answered by the call's own result; it must not end the process.
int OnXError(Display* display, XErrorEvent* event) {
  if (FindWatched(display) != nullptr) return 0;
  return g_previous_error ? g_previous_error(display, event) : 0;
}

int OnIoError(Display* display) {
  if (WatchedDisplay* w = FindWatched(display)) {
    w->io_errno = errno;
    w->io_lost = true;
    return 0;
  }
  return g_previous_io_error ? g_previous_io_error(display) : 0;
}

// Returning leaves the process running; Xlib then answers every later call
// on this connection at once.
void OnIoErrorExit(Display*, void* slot) { static_cast<WatchedDisplay*>(slot)->io_lost = true; }

void* Load(const char* name, std::string* err) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) *err = ::dlerror();
  return handle;
}

}  // namespace

// The library functions the watcher uses, resolved at Open, and the state
// that only the watcher's thread touches after Start.
struct X11Watcher::Library {
  Display* display = nullptr;
  WatchedDisplay* slot = nullptr;
  Window root = 0;

  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XSetIOErrorHandler) set_io_error_handler = nullptr;
  decltype(&XSetIOErrorExitHandler) set_io_error_exit_handler = nullptr;
  decltype(&XQueryExtension) query_extension = nullptr;
  decltype(&XInternAtom) intern_atom = nullptr;
  decltype(&XPending) pending = nullptr;
  decltype(&XNextEvent) next_event = nullptr;
  decltype(&XGetEventData) get_event_data = nullptr;
  decltype(&XFreeEventData) free_event_data = nullptr;
  decltype(&XFlush) flush = nullptr;
  decltype(&XFree) free = nullptr;

  // kLocalInput: libXi.
  int xi_opcode = 0;
  Atom xtest_atom = None;       // None: the server has no XTEST devices at all
  std::map<int, bool> xtest;    // device id -> has the "XTEST Device" property
  decltype(&XIQueryVersion) xi_query_version = nullptr;
  decltype(&XISelectEvents) xi_select_events = nullptr;
  decltype(&XIGetProperty) xi_get_property = nullptr;

  // kScreenSize: libXrandr.
  int randr_event_base = 0;
  int64_t width = 0;
  int64_t height = 0;
  decltype(&XRRQueryExtension) rr_query_extension = nullptr;
  decltype(&XRRSelectInput) rr_select_input = nullptr;
  decltype(&XRRUpdateConfiguration) rr_update_configuration = nullptr;
};

X11Watcher::X11Watcher(Events events) : events_(events), lib_(std::make_unique<Library>()) {}

X11Watcher::~X11Watcher() {
  Stop();
}

bool X11Watcher::Open(std::string* err) {
  Library& lib = *lib_;
  void* x11 = Load("libX11.so.6", err);
  if (x11 == nullptr) return false;
  if (!BindSymbol(x11, "XOpenDisplay", &lib.open_display, err) ||
      !BindSymbol(x11, "XSetErrorHandler", &lib.set_error_handler, err) ||
      !BindSymbol(x11, "XSetIOErrorHandler", &lib.set_io_error_handler, err) ||
      !BindSymbol(x11, "XQueryExtension", &lib.query_extension, err) ||
      !BindSymbol(x11, "XInternAtom", &lib.intern_atom, err) ||
      !BindSymbol(x11, "XPending", &lib.pending, err) ||
      !BindSymbol(x11, "XNextEvent", &lib.next_event, err) ||
      !BindSymbol(x11, "XGetEventData", &lib.get_event_data, err) ||
      !BindSymbol(x11, "XFreeEventData", &lib.free_event_data, err) ||
      !BindSymbol(x11, "XFlush", &lib.flush, err) ||
      !BindSymbol(x11, "XFree", &lib.free, err)) {
    return false;
  }
  // Without the exit handler (libX11 before 1.7) a lost server would end the
  // process whatever the I/O error handler does.
  if (!BindSymbol(x11, "XSetIOErrorExitHandler", &lib.set_io_error_exit_handler, err)) {
    *err = "libX11 lacks XSetIOErrorExitHandler (1.7 or later needed)";
    return false;
  }
  if (events_ == Events::kLocalInput) {
    void* xi = Load("libXi.so.6", err);
    if (xi == nullptr || !BindSymbol(xi, "XIQueryVersion", &lib.xi_query_version, err) ||
        !BindSymbol(xi, "XISelectEvents", &lib.xi_select_events, err) ||
        !BindSymbol(xi, "XIGetProperty", &lib.xi_get_property, err)) {
      return false;
    }
  } else {
    void* xrandr = Load("libXrandr.so.2", err);
    if (xrandr == nullptr || !BindSymbol(xrandr, "XRRQueryExtension", &lib.rr_query_extension, err) ||
        !BindSymbol(xrandr, "XRRSelectInput", &lib.rr_select_input, err) ||
        !BindSymbol(xrandr, "XRRUpdateConfiguration", &lib.rr_update_configuration, err)) {
      return false;
    }
  }

  {
    std::lock_guard<std::mutex> lock(g_handlers_mutex);
    for (WatchedDisplay& w : g_watched) {
      if (!w.claimed) {
        w.claimed = true;
        lib.slot = &w;
        break;
      }
    }
    if (lib.slot == nullptr) {
      *err = "too many X11 watchers";
      return false;
    }
    XErrorHandler previous_error = lib.set_error_handler(OnXError);
    XIOErrorHandler previous_io_error = lib.set_io_error_handler(OnIoError);
    // Installed once: later watchers find their own handlers in place.
    if (previous_error != OnXError) g_previous_error = previous_error;
    if (previous_io_error != OnIoError) g_previous_io_error = previous_io_error;
  }

  const char* name = std::getenv("DISPLAY");
  const std::string display_name = name ? name : "";
  lib.display = lib.open_display(nullptr);
  if (lib.display == nullptr) {
    *err = "cannot open display \"" + EscapeForLog(display_name) + "\"";
    return false;
  }
  lib.slot->display = lib.display;
  lib.set_io_error_exit_handler(lib.display, OnIoErrorExit, lib.slot);
  lib.root = DefaultRootWindow(lib.display);

  if (events_ == Events::kLocalInput) {
    int event = 0;
    int error = 0;
    if (!lib.query_extension(lib.display, "XInputExtension", &lib.xi_opcode, &event, &error)) {
      *err = "the X server has no XInputExtension";
      return false;
    }
    int major = 2;
    int minor = 2;  // raw events reach the root window also during grabs
    if (lib.xi_query_version(lib.display, &major, &minor) != Success || major < 2) {
      *err = "the X server has no XInput 2";
      return false;
    }
    lib.xtest_atom = lib.intern_atom(lib.display, "XTEST Device", True);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> raw{};
    XISetMask(raw.data(), XI_RawMotion);
    XISetMask(raw.data(), XI_RawButtonPress);
    XISetMask(raw.data(), XI_RawKeyPress);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> hierarchy{};
    XISetMask(hierarchy.data(), XI_HierarchyChanged);
    XIEventMask masks[] = {
        {XIAllMasterDevices, static_cast<int>(raw.size()), raw.data()},
        {XIAllDevices, static_cast<int>(hierarchy.size()), hierarchy.data()},
    };
    lib.xi_select_events(lib.display, lib.root, masks, 2);
  } else {
    int error_base = 0;
    if (!lib.rr_query_extension(lib.display, &lib.randr_event_base, &error_base)) {
      *err = "the X server has no RandR extension";
      return false;
    }
    lib.width = DisplayWidth(lib.display, DefaultScreen(lib.display));
    lib.height = DisplayHeight(lib.display, DefaultScreen(lib.display));
    lib.rr_select_input(lib.display, lib.root, RRScreenChangeNotifyMask);
  }
  lib.flush(lib.display);
  if (lib.slot->io_lost) {
    *err = "the X connection was lost";
    return false;
  }
  return true;
}

bool X11Watcher::Start(Callbacks callbacks, std::string* err) {
  callbacks_ = std::move(callbacks);
  return worker_.Start([this] { run(); }, err);
}

void X11Watcher::Stop() { worker_.Stop(); }

void X11Watcher::run() {
  Library& lib = *lib_;
  const int x_fd = ConnectionNumber(lib.display);
  for (;;) {
    // XPending reads whatever the server has sent without blocking.
    while (!lib.slot->io_lost && lib.pending(lib.display) > 0) handleEvent();
    if (lib.slot->io_lost) break;
    pollfd fds[] = {{x_fd, POLLIN, 0}, {worker_.stop_fd(), POLLIN, 0}};
    int n = RetryOnEintr([&] { return ::poll(fds, 2, -1); });
    if (n < 0 || fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
      lib.slot->io_lost = true;
      break;
    }
  }
  int code = lib.slot->io_errno.load();
  if (callbacks_.lost) {
    callbacks_.lost(code != 0 && code != EAGAIN ? PosixError("X connection", code)
                                                : "X connection broken (explicit kill or server shutdown)");
  }
}

void X11Watcher::handleEvent() {
  Library& lib = *lib_;
  XEvent event;
  lib.next_event(lib.display, &event);
  if (events_ == Events::kScreenSize) {
    if (event.type != lib.randr_event_base + RRScreenChangeNotify) return;
    // Updates the display's own record of the screen, rotation included.
    lib.rr_update_configuration(&event);
    const int64_t width = DisplayWidth(lib.display, DefaultScreen(lib.display));
    const int64_t height = DisplayHeight(lib.display, DefaultScreen(lib.display));
    if (width == lib.width && height == lib.height) return;  // rotation back, a refresh change
    lib.width = width;
    lib.height = height;
    if (callbacks_.screen_size) callbacks_.screen_size(width, height);
    return;
  }
  XGenericEventCookie* cookie = &event.xcookie;
  if (cookie->type != GenericEvent || cookie->extension != lib.xi_opcode) return;
  if (!lib.get_event_data(lib.display, cookie)) return;
  switch (cookie->evtype) {
    case XI_HierarchyChanged:
      lib.xtest.clear();  // devices came or went; ids may be reused
      break;
    case XI_RawMotion:
    case XI_RawButtonPress:
    case XI_RawKeyPress:
      handleRawEvent(static_cast<XIRawEvent*>(cookie->data)->sourceid);
      break;
    default:
      break;
  }
  lib.free_event_data(lib.display, cookie);
}

void X11Watcher::handleRawEvent(int sourceid) {
  if (isXtestDevice(sourceid)) return;  // xdotool, libxdo: the helper's own input
  if (callbacks_.activity) callbacks_.activity();
}

// X gives every XTEST device the property "XTEST Device"; the answer is kept
// per device until the device list changes.
bool X11Watcher::isXtestDevice(int deviceid) {
  Library& lib = *lib_;
  if (lib.xtest_atom == None) return false;
  auto found = lib.xtest.find(deviceid);
  if (found != lib.xtest.end()) return found->second;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  const bool ok = lib.xi_get_property(lib.display, deviceid, lib.xtest_atom, 0, 1, False, AnyPropertyType,
                                      &type, &format, &items, &bytes_after, &data) == Success;
  if (data != nullptr) lib.free(data);
  // A device gone before the question counts as a person's: its event was real.
  const bool xtest = ok && type != None;
  lib.xtest[deviceid] = xtest;
  return xtest;
}

}  // namespace orvanta
