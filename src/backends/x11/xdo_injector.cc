#include "backends/x11/xdo_injector.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

// Types only: every function is looked up with dlsym, so nothing here links
// against libxdo or libX11.
extern "C" {
#include <X11/XKBlib.h>
#include <xdo.h>
}

#include "base/blocking_wait.h"
#include "base/library_symbol.h"
#include "base/log.h"
#include "base/posix_error.h"
#include "base/utf8_text.h"
#include "base/x11_library.h"

namespace orvanta {
namespace {

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Keysyms whose keys switch, latch or lock the keyboard group (ISO_Lock to
// ISO_Last_Group_Lock, and Mode_switch): pressing one changes the group that
// libxdo reads back before each later key, so combinations holding one are
// left to libxdo.
bool ChangesGroup(KeySym sym) { return (sym >= 0xfe01 && sym <= 0xfe0f) || sym == 0xff7e; }

// The keys of `combo` in libxdo's key table (`xdo`'s), as libxdo reads
// the names: split at '+' with empty parts skipped, an alias ("ctrl",
// "super", ...; `aliases` is libxdo's symbol map) replaced by its keysym name
// whatever its case, the keysym then looked up in the key table, first
// entry wins. False when a name is not plain, or a key is missing, needs
// binding or changes the group: libxdo then sends the combination itself.
bool LookUpCombo(const std::string& combo, const char** aliases, decltype(&XStringToKeysym) string_to_keysym,
                 const xdo_t& xdo, std::vector<charcodemap_t>* keys, bool* needs_modifiers) {
  for (char c : combo) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '+';
    if (!plain) return false;
  }
  size_t pos = 0;
  while (pos < combo.size()) {
    size_t end = combo.find('+', pos);
    if (end == std::string::npos) end = combo.size();
    const std::string token = combo.substr(pos, end - pos);
    pos = end + 1;
    if (token.empty()) continue;
    const char* name = token.c_str();
    for (int i = 0; aliases[i] != nullptr; i += 2) {
      if (::strcasecmp(name, aliases[i]) == 0) name = aliases[i + 1];
    }
    const KeySym sym = string_to_keysym(name);
    if (sym == NoSymbol || ChangesGroup(sym)) return false;
    const charcodemap_t* found = nullptr;
    for (int i = 0; i < xdo.charcodes_len; ++i) {
      if (xdo.charcodes[i].symbol == sym) {
        found = &xdo.charcodes[i];
        break;
      }
    }
    if (found == nullptr || found->code == 0 || found->needs_binding) return false;
    keys->push_back(*found);
    *needs_modifiers = *needs_modifiers || found->modmask != 0;
  }
  return !keys->empty();
}

}  // namespace

// The library functions the injector uses, resolved at Open.
struct XdoInjector::Library {
  void* xdoHandle = nullptr;
  void* x11Handle = nullptr;
  xdo_t* xdo = nullptr;
  // Set by the process's Xlib error handlers (base/x11_library.h) on the
  // thread that met the error, which here is always one holding the
  // injector's lock; cleared and read under that lock too.
  X11ErrorRecord* errors = nullptr;

  decltype(&xdo_new_with_opened_display) newXdo = nullptr;
  decltype(&xdo_move_mouse) moveMouse = nullptr;
  decltype(&xdo_mouse_down) mouseDown = nullptr;
  decltype(&xdo_mouse_up) mouseUp = nullptr;
  decltype(&xdo_send_keysequence_window_down) keysDown = nullptr;
  decltype(&xdo_send_keysequence_window_up) keysUp = nullptr;
  decltype(&xdo_enter_text_window) enterText = nullptr;
  decltype(&xdo_get_active_modifiers) getModifiers = nullptr;
  decltype(&xdo_clear_active_modifiers) clearModifiers = nullptr;
  decltype(&xdo_set_active_modifiers) setModifiers = nullptr;

  decltype(&xdo_get_symbol_map) symbolMap = nullptr;

  decltype(&XSync) sync = nullptr;
  decltype(&XStringToKeysym) stringToKeysym = nullptr;
  decltype(&XGetModifierMapping) getModifierMapping = nullptr;
  decltype(&XFreeModifiermap) freeModifierMapping = nullptr;
  decltype(&XkbGetState) getState = nullptr;
  decltype(&XkbLockGroup) lockGroup = nullptr;
  decltype(&XDisplayKeycodes) displayKeycodes = nullptr;
  decltype(&XGetKeyboardMapping) getMapping = nullptr;
  decltype(&XChangeKeyboardMapping) changeMapping = nullptr;
  decltype(&XFree) free = nullptr;

  // From libXtst, which libxdo links. Declared here: its header is not needed
  // for anything else.
  using FakeKeyEvent = int (*)(Display*, unsigned int keycode, Bool is_press, unsigned long delay);
  void* xtstHandle = nullptr;
  FakeKeyEvent fakeKey = nullptr;
};

XdoInjector::XdoInjector() : lib_(std::make_unique<Library>()) {}

// The connection and the libraries stay until the process ends: closing a
// display whose server is gone could call the error handlers again.
XdoInjector::~XdoInjector() {
  {
    std::lock_guard<std::timed_mutex> lock(mutex_);
    stopping_ = true;
  }
  spare_changed_.notify_all();
  if (restorer_.joinable()) restorer_.join();
}

bool XdoInjector::Open(std::string* err) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  Library& lib = *lib_;
  lib.xdoHandle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib.xdoHandle == nullptr) {
    *err = ::dlerror();
    return false;
  }
  // libxdo links libX11, so this finds the copy already loaded.
  X11Library* x11 = X11Library::Load(err);
  if (x11 == nullptr) return false;
  lib.x11Handle = x11->Handle();
  decltype(&XOpenDisplay) open_display = nullptr;
  if (!BindSymbol(lib.xdoHandle, "xdo_new_with_opened_display", &lib.newXdo, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_move_mouse", &lib.moveMouse, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_mouse_down", &lib.mouseDown, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_mouse_up", &lib.mouseUp, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_send_keysequence_window_down", &lib.keysDown, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_send_keysequence_window_up", &lib.keysUp, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_enter_text_window", &lib.enterText, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_get_active_modifiers", &lib.getModifiers, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_clear_active_modifiers", &lib.clearModifiers, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_set_active_modifiers", &lib.setModifiers, err) ||
      !BindSymbol(lib.xdoHandle, "xdo_get_symbol_map", &lib.symbolMap, err) ||
      !BindSymbol(lib.x11Handle, "XOpenDisplay", &open_display, err) ||
      !BindSymbol(lib.x11Handle, "XSync", &lib.sync, err) ||
      !BindSymbol(lib.x11Handle, "XStringToKeysym", &lib.stringToKeysym, err) ||
      !BindSymbol(lib.x11Handle, "XGetModifierMapping", &lib.getModifierMapping, err) ||
      !BindSymbol(lib.x11Handle, "XFreeModifiermap", &lib.freeModifierMapping, err) ||
      !BindSymbol(lib.x11Handle, "XkbGetState", &lib.getState, err) ||
      !BindSymbol(lib.x11Handle, "XkbLockGroup", &lib.lockGroup, err) ||
      !BindSymbol(lib.x11Handle, "XDisplayKeycodes", &lib.displayKeycodes, err) ||
      !BindSymbol(lib.x11Handle, "XGetKeyboardMapping", &lib.getMapping, err) ||
      !BindSymbol(lib.x11Handle, "XChangeKeyboardMapping", &lib.changeMapping, err) ||
      !BindSymbol(lib.x11Handle, "XFree", &lib.free, err)) {
    return false;
  }
  // libxdo links libXtst too, so this finds the copy already loaded.
  lib.xtstHandle = X11Library::Open("libXtst.so.6", err);
  if (lib.xtstHandle == nullptr) return false;
  if (!BindSymbol(lib.xtstHandle, "XTestFakeKeyEvent", &lib.fakeKey, err)) return false;

  const char* name = std::getenv("DISPLAY");
  display_name_ = name ? name : "";
  // Registered before libxdo's first request: a server that goes away
  // meanwhile must not end the process through Xlib's default handler.
  Display* display = open_display(nullptr);
  if (display == nullptr) {
    *err = "cannot open display \"" + EscapeForLog(display_name_) + "\"";
    return false;
  }
  lib.errors = x11->Register(display, err);
  if (lib.errors == nullptr) return false;
  lib.xdo = lib.newXdo(display, display_name_.c_str(), 1);
  if (lib.xdo == nullptr || lib.errors->ioLost) {
    *err = lib.xdo == nullptr ? "libxdo refused the display" : brokenMessage();
    return false;
  }
  lib.xdo->quiet = 1;
  lost_ = false;
  return true;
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
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  return guardedLocked(call);
}

template <typename Call>
InjectResult XdoInjector::guardedLocked(Call call) {
  if (lost_) return InjectResult::kLost;
  X11ErrorRecord& errors = *lib_->errors;
  errors.Clear();
  // Every libxdo call used here ends with its own XFlush or XSync, and so
  // does sendCombo: one flush per operation, nothing added. That flush is
  // also where a server that has gone shows: the connection reads the end
  // of its stream while it writes, and the I/O error handler takes note.
  bool ok = call(*lib_);
  if (errors.ioLost) {
    const int code = errors.ioErrno;
    noteLost(code != 0 ? PosixError("X connection to " + EscapeForLog(display_name_), code) : brokenMessage());
    return InjectResult::kLost;
  }
  return ok && !errors.xError ? InjectResult::kOk : InjectResult::kFailed;
}

InjectResult XdoInjector::Move(int64_t x, int64_t y) {
  // Narrowed as xdotool narrows its decimal arguments.
  return guarded(
      [&](Library& lib) { return lib.moveMouse(lib.xdo, static_cast<int>(x), static_cast<int>(y), 0) == XDO_SUCCESS; });
}

InjectResult XdoInjector::ButtonDown(int button) {
  return guarded([&](Library& lib) { return lib.mouseDown(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS; });
}

InjectResult XdoInjector::ButtonUp(int button) {
  return guarded([&](Library& lib) { return lib.mouseUp(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS; });
}

InjectResult XdoInjector::Wheel(bool down) {
  const int button = down ? 5 : 4;
  return guarded([&](Library& lib) {
    bool pressed = lib.mouseDown(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS;
    bool released = lib.mouseUp(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS;
    return pressed && released;
  });
}

InjectResult XdoInjector::DoubleClick(int button) {
  auto click = [&](Library& lib) {
    bool pressed = lib.mouseDown(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS;
    bool released = lib.mouseUp(lib.xdo, CURRENTWINDOW, button) == XDO_SUCCESS;
    return pressed && released;
  };
  InjectResult first = guarded(click);
  if (first != InjectResult::kOk) return first;
  // Other sessions may inject during the pause: the lock is not held.
  SleepFor(std::chrono::milliseconds(50));
  return guarded(click);
}

// Presses or releases a key combination ("ctrl+shift+a") with the X requests
// libxdo's xdo_send_keysequence_window_down and _up send (those of xdotool
// keydown and keyup), in the same order, but with two round trips to the
// server instead of about ten. For every call libxdo fetches the whole
// keyboard mapping (to find a spare keycode in case a key must be bound to
// one), and for every key it reads the keyboard state, fetches the modifier
// mapping and waits for the server twice: none of that changes what the
// server receives. Per key it locks the key's group, presses or releases the
// first key of every modifier the key needs (or that an earlier key of a
// press needed), then the key itself, and locks the group it read before.
//
// Answers false, having sent nothing, for a combination it does not send
// this way: a character outside letters, digits, '_' and '+', a name that is
// no keysym or not in libxdo's key table (a key libxdo binds to a spare
// keycode, or a keycode given as a number), a key that switches the group,
// or a base or latched group in effect. libxdo then sends it.
bool XdoInjector::sendCombo(Library& lib, const std::string& combo, bool press) {
  std::vector<charcodemap_t> keys;
  bool needs_modifiers = false;
  if (!LookUpCombo(combo, lib.symbolMap(), lib.stringToKeysym, *lib.xdo, &keys, &needs_modifiers)) return false;

  Display* dpy = lib.xdo->xdpy;
  XkbStateRec state;
  if (lib.getState(dpy, XkbUseCoreKbd, &state) != Success) return false;
  // With only a locked group, relocking the group read leaves the state as
  // it was, so what libxdo reads again before each key is what was read here.
  if (state.base_group != 0 || state.latched_group != 0) return false;
  const unsigned int group = state.group;
  XModifierKeymap* modifiers = nullptr;
  if (needs_modifiers) {
    modifiers = lib.getModifierMapping(dpy);
    if (modifiers == nullptr) return false;
  }

  int held = 0;  // the modifiers the keys sent so far asked for
  for (const charcodemap_t& key : keys) {
    const int mask = held | key.modmask;
    lib.lockGroup(dpy, XkbUseCoreKbd, static_cast<unsigned int>(key.group));
    for (int index = ShiftMapIndex; mask != 0 && index <= Mod5MapIndex; ++index) {
      if ((mask & (1 << index)) == 0) continue;
      for (int k = 0; k < modifiers->max_keypermod; ++k) {
        const KeyCode code = modifiers->modifiermap[index * modifiers->max_keypermod + k];
        if (code != 0) {
          lib.fakeKey(dpy, code, press ? True : False, CurrentTime);
          break;
        }
      }
    }
    lib.fakeKey(dpy, key.code, press ? True : False, CurrentTime);
    lib.lockGroup(dpy, XkbUseCoreKbd, group);
    held = press ? (held | key.modmask) : (held & ~key.modmask);
  }
  if (modifiers != nullptr) lib.freeModifierMapping(modifiers);
  // Like libxdo, return once the server has handled the keys.
  lib.sync(dpy, False);
  return true;
}

InjectResult XdoInjector::KeyDown(std::string_view combo) {
  // An argument holding NUL cannot reach xdotool either.
  if (HasNul(combo)) return InjectResult::kFailed;
  const std::string text(combo);
  return guarded([&](Library& lib) {
    return sendCombo(lib, text, true) || lib.keysDown(lib.xdo, CURRENTWINDOW, text.c_str(), 0) == XDO_SUCCESS;
  });
}

InjectResult XdoInjector::KeyUp(std::string_view combo) {
  if (HasNul(combo)) return InjectResult::kFailed;
  const std::string text(combo);
  return guarded([&](Library& lib) {
    return sendCombo(lib, text, false) || lib.keysUp(lib.xdo, CURRENTWINDOW, text.c_str(), 0) == XDO_SUCCESS;
  });
}

InjectResult XdoInjector::Type(std::string_view text, uint32_t delay_us) {
  if (HasNul(text)) return InjectResult::kFailed;
  const std::string copy(text);
  return guarded([&](Library& lib) {
    // As "type --clearmodifiers": release what is held, type, press it again.
    charcodemap_t* held = nullptr;
    int held_count = 0;
    lib.getModifiers(lib.xdo, &held, &held_count);
    lib.clearModifiers(lib.xdo, CURRENTWINDOW, held, held_count);
    bool ok = typeText(lib, copy, delay_us);
    lib.setModifiers(lib.xdo, CURRENTWINDOW, held, held_count);
    std::free(held);
    return ok;
  });
}

bool XdoInjector::typeText(Library& lib, const std::string& text, uint32_t delay_us) {
  bool ok = true;
  size_t start = 0;  // the first byte not typed yet
  // libxdo pauses inside each call, so it gets one character at a time: the
  // thread's other work (a session's writes) waits for one pause at most.
  auto libxdo_types_up_to = [&](size_t end) {
    while (start < end) {
      const size_t length = Utf8SequenceLength(text, start);
      const size_t next = std::min(end, start + (length == 0 ? 1 : length));
      const std::string character = text.substr(start, next - start);
      ok = lib.enterText(lib.xdo, CURRENTWINDOW, character.c_str(), delay_us) == XDO_SUCCESS && ok;
      start = next;
      if (start < end) SleepFor(WaitClock::duration::zero());
    }
  };
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = Utf8SequenceLength(text, pos);
    const size_t next = pos + (length == 0 ? 1 : length);
    const uint32_t keysym = length == 0 ? 0 : spareKeysymFor(lib, DecodeUtf8(text, pos).codePoint);
    if (keysym != 0) {
      libxdo_types_up_to(pos);
      if (!spare_probed_) probeSpareKeycodes(lib);
      // Without a spare keycode the character is left to libxdo.
      if (typeWithSpareKeycode(lib, keysym)) {
        start = next;
        if (delay_us > 0) SleepFor(std::chrono::microseconds(delay_us));
      }
    }
    pos = next;
  }
  libxdo_types_up_to(text.size());
  return ok;
}

uint32_t XdoInjector::spareKeysymFor(const Library& lib, char32_t code_point) {
  // Controls are libxdo's (some, such as a line feed, are typed as keys of
  // another name). Printable ASCII is not: a keymap may lack some of it (no
  // key of a German keymap carries ^, only a dead key), and libxdo would
  // bind it around the press alone.
  if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) return 0;
  for (int i = 0; i < lib.xdo->charcodes_len; ++i) {
    const charcodemap_t& entry = lib.xdo->charcodes[i];
    if (static_cast<char32_t>(entry.key) == code_point && entry.code != 0) return 0;
  }
  // Latin-1 keysyms are the code points themselves; the rest of Unicode
  // has keysyms of its own above 0x01000000.
  return code_point <= 0xFF ? code_point : 0x01000000 | code_point;
}

// Presses and releases `keysym` on a spare keycode, bound to it first when
// it is not yet. False, having sent no key, when there is no spare keycode.
bool XdoInjector::typeWithSpareKeycode(Library& lib, uint32_t keysym) {
  Display* dpy = lib.xdo->xdpy;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto lease = spare_.Lend(keysym, SpareKeycodes::Clock::now());
    if (!lease) return false;
    if (lease->bind) {
      // The keymap may have been replaced since the probe (a layout switch):
      // take the keycode only while it is still empty or holds what was lent
      // there before (the server reports a bound keysym in several places,
      // the first always).
      int per_keycode = 0;
      KeySym* now = lib.getMapping(dpy, static_cast<KeyCode>(lease->keycode), 1, &per_keycode);
      const bool ours = now != nullptr && per_keycode > 0 &&
                        (now[0] == NoSymbol || (lease->previous != 0 && now[0] == lease->previous));
      if (now != nullptr) lib.free(now);
      if (!ours) {
        // Undo what is still ours, then look again.
        unbind(lib, spare_.TakeAll());
        probeSpareKeycodes(lib);
        continue;
      }
      KeySym sym = keysym;
      lib.changeMapping(dpy, lease->keycode, 1, &sym, 1);
      if (!restorer_.joinable() && !stopping_) {
        try {
          restorer_ = std::thread([this] { restoreLoop(); });
        } catch (const std::system_error& e) {
          Logf("WARNING: in-process typing cannot start its keymap restorer: %s", e.what());
        }
      }
      spare_changed_.notify_one();
    }
    lib.fakeKey(dpy, static_cast<unsigned int>(lease->keycode), True, CurrentTime);
    lib.fakeKey(dpy, static_cast<unsigned int>(lease->keycode), False, CurrentTime);
    lib.sync(dpy, False);
    return true;
  }
  return false;
}

void XdoInjector::probeSpareKeycodes(Library& lib) {
  spare_probed_ = true;
  Display* dpy = lib.xdo->xdpy;
  int low = 0, high = 0, per_keycode = 0;
  lib.displayKeycodes(dpy, &low, &high);
  KeySym* map = lib.getMapping(dpy, static_cast<KeyCode>(low), high - low + 1, &per_keycode);
  std::vector<int> spare;
  if (map != nullptr) {
    bool skipped_libxdos = false;
    for (int code = low; code <= high; ++code) {
      const KeySym* syms = map + static_cast<ptrdiff_t>(code - low) * per_keycode;
      // libxdo binds the first keycode whose first keysym is empty.
      if (!skipped_libxdos && syms[0] == NoSymbol) {
        skipped_libxdos = true;
        continue;
      }
      if (std::all_of(syms, syms + per_keycode, [](KeySym k) { return k == NoSymbol; })) spare.push_back(code);
    }
    lib.free(map);
  }
  spare_.SetSpare(std::move(spare));
}

void XdoInjector::unbind(Library& lib, const std::vector<SpareKeycodes::Binding>& bindings) {
  Display* dpy = lib.xdo->xdpy;
  for (const SpareKeycodes::Binding& binding : bindings) {
    int per_keycode = 0;
    KeySym* now = lib.getMapping(dpy, static_cast<KeyCode>(binding.keycode), 1, &per_keycode);
    // Left alone when something else has bound the keycode since.
    const bool ours = now != nullptr && per_keycode > 0 && now[0] == binding.keysym;
    if (now != nullptr) lib.free(now);
    if (!ours) continue;
    KeySym none = NoSymbol;
    lib.changeMapping(dpy, binding.keycode, 1, &none, 1);
  }
  if (!bindings.empty()) lib.sync(dpy, False);
}

void XdoInjector::restoreLoop() {
  std::unique_lock<std::timed_mutex> lock(mutex_);
  while (!stopping_) {
    const auto next = spare_.NextExpiry();
    if (next) {
      spare_changed_.wait_until(lock, *next);
    } else {
      spare_changed_.wait(lock);
    }
    if (stopping_) break;
    const auto idle = spare_.Expire(SpareKeycodes::Clock::now());
    if (!idle.empty()) {
      guardedLocked([&](Library& lib) {
        unbind(lib, idle);
        return true;
      });
    }
  }
}

void XdoInjector::RestoreKeymap() {
  // Never waits for a text being typed: the process is ending.
  std::unique_lock<std::timed_mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || lib_->xdo == nullptr) return;
  const auto bound = spare_.TakeAll();
  if (bound.empty()) return;
  guardedLocked([&](Library& lib) {
    unbind(lib, bound);
    return true;
  });
}

}  // namespace orvanta
