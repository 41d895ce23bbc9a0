#include "tools/xdo_injector.h"

#include <dlfcn.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

// Types only: every function is looked up with dlsym, so nothing here links
// against libxdo or libX11.
extern "C" {
#include <xdo.h>
}

#include "base/log.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

// Xlib calls its error handlers on the thread that met the error, which here
// is always one holding the injector's lock; these are read and cleared under
// that lock too.
int g_io_errno = 0;
bool g_io_lost = false;
bool g_x_error = false;

// Xlib's default handler prints and exits; this one only takes note. The
// exit handler below then returns instead of ending the process.
int OnIoError(Display*) {
  g_io_errno = errno;
  g_io_lost = true;
  return 0;
}

void OnIoErrorExit(Display*, void*) { g_io_lost = true; }

// A protocol error (say, a request the server refuses) would otherwise end
// the process through Xlib's default handler too.
int OnXError(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

template <typename F>
bool Bind(void* handle, const char* name, F* slot, std::string* err) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    *err = std::string("symbol ") + name + " not found";
    return false;
  }
  *slot = reinterpret_cast<F>(symbol);
  return true;
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// The library functions the injector uses, resolved at Open.
struct XdoInjector::Library {
  void* xdo_handle = nullptr;
  void* x11_handle = nullptr;
  xdo_t* xdo = nullptr;

  decltype(&xdo_new) new_xdo = nullptr;
  decltype(&xdo_move_mouse) move_mouse = nullptr;
  decltype(&xdo_mouse_down) mouse_down = nullptr;
  decltype(&xdo_mouse_up) mouse_up = nullptr;
  decltype(&xdo_send_keysequence_window_down) keys_down = nullptr;
  decltype(&xdo_send_keysequence_window_up) keys_up = nullptr;
  decltype(&xdo_enter_text_window) enter_text = nullptr;
  decltype(&xdo_get_active_modifiers) get_modifiers = nullptr;
  decltype(&xdo_clear_active_modifiers) clear_modifiers = nullptr;
  decltype(&xdo_set_active_modifiers) set_modifiers = nullptr;

  decltype(&XSetIOErrorHandler) set_io_error_handler = nullptr;
  decltype(&XSetIOErrorExitHandler) set_io_error_exit_handler = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XFlush) flush = nullptr;
};

XdoInjector::XdoInjector() : lib_(std::make_unique<Library>()) {}

// The connection and the libraries stay until the process ends: closing a
// display whose server is gone could call the error handlers again.
XdoInjector::~XdoInjector() = default;

bool XdoInjector::Open(std::string* err) {
  std::lock_guard<std::mutex> lock(mutex_);
  Library& lib = *lib_;
  lib.xdo_handle = ::dlopen("libxdo.so.3", RTLD_NOW | RTLD_LOCAL);
  if (lib.xdo_handle == nullptr) {
    *err = ::dlerror();
    return false;
  }
  // libxdo links libX11, so this finds the copy already loaded.
  lib.x11_handle = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (lib.x11_handle == nullptr) {
    *err = ::dlerror();
    return false;
  }
  if (!Bind(lib.xdo_handle, "xdo_new", &lib.new_xdo, err) ||
      !Bind(lib.xdo_handle, "xdo_move_mouse", &lib.move_mouse, err) ||
      !Bind(lib.xdo_handle, "xdo_mouse_down", &lib.mouse_down, err) ||
      !Bind(lib.xdo_handle, "xdo_mouse_up", &lib.mouse_up, err) ||
      !Bind(lib.xdo_handle, "xdo_send_keysequence_window_down", &lib.keys_down, err) ||
      !Bind(lib.xdo_handle, "xdo_send_keysequence_window_up", &lib.keys_up, err) ||
      !Bind(lib.xdo_handle, "xdo_enter_text_window", &lib.enter_text, err) ||
      !Bind(lib.xdo_handle, "xdo_get_active_modifiers", &lib.get_modifiers, err) ||
      !Bind(lib.xdo_handle, "xdo_clear_active_modifiers", &lib.clear_modifiers, err) ||
      !Bind(lib.xdo_handle, "xdo_set_active_modifiers", &lib.set_modifiers, err) ||
      !Bind(lib.x11_handle, "XSetIOErrorHandler", &lib.set_io_error_handler, err) ||
      !Bind(lib.x11_handle, "XSetErrorHandler", &lib.set_error_handler, err) ||
      !Bind(lib.x11_handle, "XFlush", &lib.flush, err)) {
    return false;
  }
  // Without the exit handler (libX11 before 1.7) a lost server would end the
  // process whatever the I/O error handler does.
  if (!Bind(lib.x11_handle, "XSetIOErrorExitHandler", &lib.set_io_error_exit_handler, err)) {
    *err = "libX11 lacks XSetIOErrorExitHandler (1.7 or later needed)";
    return false;
  }

  const char* display = std::getenv("DISPLAY");
  display_name_ = display ? display : "";
  lib.set_io_error_handler(OnIoError);
  lib.set_error_handler(OnXError);
  lib.xdo = lib.new_xdo(nullptr);
  if (lib.xdo == nullptr) {
    *err = "cannot open display \"" + EscapeForLog(display_name_) + "\"";
    return false;
  }
  lib.xdo->quiet = 1;
  lib.set_io_error_exit_handler(lib.xdo->xdpy, OnIoErrorExit, nullptr);
  return true;
}

// True when the server has closed its end: then any request would be lost
// without a word, so the loss is noticed before the operation, not after.
bool XdoInjector::connectionBroken() {
  pollfd pfd{ConnectionNumber(lib_->xdo->xdpy), POLLRDHUP, 0};
  int n = RetryOnEintr([&] { return ::poll(&pfd, 1, 0); });
  return n > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::string XdoInjector::brokenMessage() const {
  return "X connection to " + EscapeForLog(display_name_) + " broken (explicit kill or server shutdown)";
}

void XdoInjector::noteLost(const std::string& why) {
  lost_ = true;
  Logf("WARNING: in-process injection lost the display: %s", why.c_str());
}

template <typename Call>
InjectResult XdoInjector::guarded(Call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lost_) return InjectResult::kLost;
  if (connectionBroken()) {
    noteLost(brokenMessage());
    return InjectResult::kLost;
  }
  g_io_lost = false;
  g_io_errno = 0;
  g_x_error = false;
  bool ok = call(*lib_);
  lib_->flush(lib_->xdo->xdpy);
  if (g_io_lost) {
    noteLost(g_io_errno != 0 ? PosixError("X connection to " + EscapeForLog(display_name_), g_io_errno)
                             : brokenMessage());
    return InjectResult::kLost;
  }
  return ok && !g_x_error ? InjectResult::kOk : InjectResult::kFailed;
}

InjectResult XdoInjector::Move(int64_t x, int64_t y) {
  // Narrowed as xdotool narrows its decimal arguments.
  return guarded([&](Library& lib) {
    return lib.move_mouse(lib.xdo, static_cast<int>(x), static_cast<int>(y), 0) == XDO_SUCCESS;
  });
}

InjectResult XdoInjector::ButtonDown(int button) {
  return guarded([&](Library& lib) { return lib.mouse_down(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS; });
}

InjectResult XdoInjector::ButtonUp(int button) {
  return guarded([&](Library& lib) { return lib.mouse_up(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS; });
}

InjectResult XdoInjector::Wheel(bool down) {
  const int button = down ? 5 : 4;
  return guarded([&](Library& lib) {
    bool pressed = lib.mouse_down(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS;
    bool released = lib.mouse_up(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS;
    return pressed && released;
  });
}

InjectResult XdoInjector::DoubleClick(int button) {
  auto click = [&](Library& lib) {
    bool pressed = lib.mouse_down(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS;
    bool released = lib.mouse_up(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS;
    return pressed && released;
  };
  InjectResult first = guarded(click);
  if (first != InjectResult::kOk) return first;
  // Other sessions may inject during the pause: the lock is not held.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return guarded(click);
}

InjectResult XdoInjector::KeyDown(std::string_view combo) {
  // An argument holding NUL cannot reach xdotool either.
  if (HasNul(combo)) return InjectResult::kFailed;
  const std::string text(combo);
  return guarded([&](Library& lib) {
    return lib.keys_down(lib.xdo, CURRENTWINDOW, text.c_str(), 0) == XDO_SUCCESS;
  });
}

InjectResult XdoInjector::KeyUp(std::string_view combo) {
  if (HasNul(combo)) return InjectResult::kFailed;
  const std::string text(combo);
  return guarded([&](Library& lib) {
    return lib.keys_up(lib.xdo, CURRENTWINDOW, text.c_str(), 0) == XDO_SUCCESS;
  });
}

InjectResult XdoInjector::Type(std::string_view text, uint32_t delay_us) {
  if (HasNul(text)) return InjectResult::kFailed;
  const std::string copy(text);
  return guarded([&](Library& lib) {
    // As "type --clearmodifiers": release what is held, type, press it again.
    charcodemap_t* held = nullptr;
    int held_count = 0;
    lib.get_modifiers(lib.xdo, &held, &held_count);
    lib.clear_modifiers(lib.xdo, CURRENTWINDOW, held, held_count);
    bool ok = lib.enter_text(lib.xdo, CURRENTWINDOW, copy.c_str(), delay_us) == XDO_SUCCESS;
    lib.set_modifiers(lib.xdo, CURRENTWINDOW, held, held_count);
    std::free(held);
    return ok;
  });
}

}  // namespace orvanta
