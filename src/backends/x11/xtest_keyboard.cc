/*
 * Turns key auto-repeat off for the X server's XTEST keyboard and lends empty keycodes to
 * characters that no key carries, over an X connection of its own. Open comes first, then Start,
 * then a BeginTyping and EndTyping pair around each typing run, and Restore at the end. A worker
 * thread takes back idle keycodes and turns the repeat off again when something else turns it on.
 * The connection and the state around it are shared under one mutex, which the thread gives up
 * while it waits in poll. Once the connection is lost or Restore has run, the keymap and the
 * repeat are left alone.
 */
#include "backends/x11/xtest_keyboard.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

// Types only: every function is looked up with dlsym.
extern "C" {
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
}

#include "base/library_symbol.h"
#include "base/log.h"
#include "base/posix_error.h"
#include "base/x11_library.h"

namespace orvanta {
namespace {

constexpr const char* kXtestKeyboard = "Virtual core XTEST keyboard";
// A desktop that turns the repeat on again at once is answered at most this
// often, so that the two never keep the server busy.
constexpr std::chrono::seconds kResetPause{1};
// How long Restore waits for the thread to let go of the connection.
constexpr std::chrono::milliseconds kRestoreWait{500};

}  // namespace

// The changes must be applied in list order, because the one to the master overwrites its slaves.
// With repeat false, a master that is on and copied from the XTEST device, slave 10 on and slave
// 11 off, the list is master off, 10 on, XTEST off; 11 already matches. When the master mirrors
// another slave or already has the wanted value, only the XTEST device is changed.
std::vector<RepeatChange> RepeatChangesFor(bool repeat, const KeyboardDevices& devices) {
  std::vector<RepeatChange> changes;
  if (devices.masterSource == devices.xtest && devices.masterRepeat != repeat) {
    // Copied to every slave: those that differ are put back after.
    changes.push_back({devices.master, repeat});
    for (const KeyboardDevices::Slave& slave : devices.others) {
      if (slave.repeat != repeat) changes.push_back({slave.id, slave.repeat});
    }
  }
  changes.push_back({devices.xtest, repeat});
  return changes;
}

// Filled by Open. The other methods call through these pointers without checking them, so Open
// must have succeeded first.
struct XtestKeyboard::Library {
  Display* display = nullptr;
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XkbQueryExtension) queryXkb = nullptr;
  decltype(&XkbAllocKeyboard) allocKeyboard = nullptr;
  decltype(&XkbFreeKeyboard) freeKeyboard = nullptr;
  decltype(&XkbGetControls) getControls = nullptr;
  decltype(&XkbChangeEnabledControls) changeEnabled = nullptr;
  decltype(&XkbSelectEventDetails) selectDetails = nullptr;
  decltype(&XPending) pending = nullptr;
  decltype(&XNextEvent) nextEvent = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XDisplayKeycodes) displayKeycodes = nullptr;
  decltype(&XGetKeyboardMapping) getMapping = nullptr;
  decltype(&XChangeKeyboardMapping) changeMapping = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XIQueryDevice) queryDevice = nullptr;
  decltype(&XIFreeDeviceInfo) freeDeviceInfo = nullptr;
};

XtestKeyboard::XtestKeyboard() : lib_(std::make_unique<Library>()) {}

// Only stops the thread. The keymap and the repeat setting are put back by Restore, which has to
// run before this.
XtestKeyboard::~XtestKeyboard() { worker_.Stop(); }

bool XtestKeyboard::Open(std::string* err) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  X11Library* x11 = X11Library::Load(err);
  if (x11 == nullptr) return false;
  void* xi = X11Library::Open("libXi.so.6", err);
  if (xi == nullptr) return false;
  Library& lib = *lib_;
  void* h = x11->Handle();
  if (!BindSymbol(h, "XOpenDisplay", &lib.openDisplay, err) ||
      !BindSymbol(h, "XkbQueryExtension", &lib.queryXkb, err) ||
      !BindSymbol(h, "XkbAllocKeyboard", &lib.allocKeyboard, err) ||
      !BindSymbol(h, "XkbFreeKeyboard", &lib.freeKeyboard, err) ||
      !BindSymbol(h, "XkbGetControls", &lib.getControls, err) ||
      !BindSymbol(h, "XkbChangeEnabledControls", &lib.changeEnabled, err) ||
      !BindSymbol(h, "XkbSelectEventDetails", &lib.selectDetails, err) ||
      !BindSymbol(h, "XPending", &lib.pending, err) || !BindSymbol(h, "XNextEvent", &lib.nextEvent, err) ||
      !BindSymbol(h, "XSync", &lib.sync, err) || !BindSymbol(h, "XDisplayKeycodes", &lib.displayKeycodes, err) ||
      !BindSymbol(h, "XGetKeyboardMapping", &lib.getMapping, err) ||
      !BindSymbol(h, "XChangeKeyboardMapping", &lib.changeMapping, err) || !BindSymbol(h, "XFree", &lib.free, err) ||
      !BindSymbol(xi, "XIQueryDevice", &lib.queryDevice, err) ||
      !BindSymbol(xi, "XIFreeDeviceInfo", &lib.freeDeviceInfo, err)) {
    return false;
  }
  const char* name = std::getenv("DISPLAY");
  // A null name makes Xlib read DISPLAY itself; the value fetched above serves only the error
  // message.
  lib.display = lib.openDisplay(nullptr);
  if (lib.display == nullptr) {
    *err = "cannot open display \"" + EscapeForLog(name ? name : "") + "\"";
    return false;
  }
  // Xlib calls do not report a dead connection in their results here, so the later code looks at
  // ioLost in this record instead.
  errors_ = x11->Register(lib.display, err);
  return errors_ != nullptr;
}

// A failed query reads as off, the same as a repeat that is really off.
bool XtestKeyboard::repeatOf(int device) {
  Library& lib = *lib_;
  XkbDescPtr desc = lib.allocKeyboard();
  if (desc == nullptr) return false;
  desc->device_spec = static_cast<unsigned short>(device);
  bool on = lib.getControls(lib.display, XkbAllControlsMask, desc) == Success && desc->ctrls != nullptr &&
            (desc->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
  lib.freeKeyboard(desc, 0, True);
  return on;
}

// Takes two passes, since the master's id is known only once the XTEST keyboard has been found,
// and the other slaves may come before it in the list. False when there is no such keyboard.
bool XtestKeyboard::readDevices(KeyboardDevices* devices) {
  Library& lib = *lib_;
  int count = 0;
  XIDeviceInfo* info = lib.queryDevice(lib.display, XIAllDevices, &count);
  if (info == nullptr) return false;
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    if (info[i].use == XISlaveKeyboard && std::strcmp(info[i].name, kXtestKeyboard) == 0) {
      devices->xtest = info[i].deviceid;
      devices->master = info[i].attachment;
      found = true;
    }
  }
  for (int i = 0; found && i < count; ++i) {
    if (info[i].deviceid == devices->master) {
      // A master's classes name the slave they were last copied from.
      for (int c = 0; c < info[i].num_classes; ++c) {
        if (info[i].classes[c]->type == XIKeyClass) devices->masterSource = info[i].classes[c]->sourceid;
      }
    } else if (info[i].use == XISlaveKeyboard && info[i].attachment == devices->master &&
               info[i].deviceid != devices->xtest) {
      // The false is a placeholder; the real state is read below, after the device list has been
      // freed.
      devices->others.push_back({info[i].deviceid, false});
    }
  }
  lib.freeDeviceInfo(info);
  if (!found) return false;
  devices->masterRepeat = repeatOf(devices->master);
  for (KeyboardDevices::Slave& slave : devices->others) slave.repeat = repeatOf(slave.id);
  return true;
}

// Call with the lock held. The devices are read anew each time, because keyboards come and go and
// the slave that the master mirrors changes.
void XtestKeyboard::setRepeat(bool repeat) {
  Library& lib = *lib_;
  KeyboardDevices devices;
  if (!readDevices(&devices)) return;
  for (const RepeatChange& change : RepeatChangesFor(repeat, devices)) {
    // The mask names the one control to touch and the last argument sets or clears it, so the
    // device's other controls keep their values.
    lib.changeEnabled(lib.display, static_cast<unsigned int>(change.device), XkbRepeatKeysMask,
                      change.repeat ? XkbRepeatKeysMask : 0);
  }
  // False keeps the queued events, so the thread still gets to read a notice that arrives during
  // the sync.
  lib.sync(lib.display, False);
}

bool XtestKeyboard::Start(std::string* err) {
  {
    // The lock is confined to this block because the thread started further down takes it too.
    std::lock_guard<std::timed_mutex> lock(mutex_);
    if (ending_) {
      *err = "the helper is ending";
      return false;
    }
    Library& lib = *lib_;
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!lib.queryXkb(lib.display, &opcode, &xkb_event_, &error, &major, &minor)) {
      *err = "the X server lacks XKB";
      return false;
    }
    KeyboardDevices devices;
    if (!readDevices(&devices)) {
      *err = std::string("no \"") + kXtestKeyboard + "\" device";
      return false;
    }
    xtest_ = devices.xtest;
    // Read before the repeat is turned off, or Restore would put back the helper's own setting.
    was_on_ = repeatOf(xtest_);
    // Asked for before the change below, so that a desktop that reacts to it at once is noticed.
    lib.selectDetails(lib.display, static_cast<unsigned int>(xtest_), XkbControlsNotify, XkbAllControlsMask,
                      XkbAllControlsMask);
    setRepeat(false);
    if (errors_->ioLost) {
      *err = "the X connection was lost";
      return false;
    }
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_.Get() < 0) {
      *err = PosixError("eventfd", errno);
      return false;
    }
    started_ = true;
  }
  // The thread leaves SIGINT and SIGTERM to the process's signal watcher,
  // which may start after it: it starts with them blocked.
  sigset_t exit_signals, before;
  sigemptyset(&exit_signals);
  sigaddset(&exit_signals, SIGINT);
  sigaddset(&exit_signals, SIGTERM);
  // A new thread inherits the signal mask of the one that creates it, so the caller's mask is
  // changed only around the start and then put back.
  pthread_sigmask(SIG_BLOCK, &exit_signals, &before);
  const bool started = worker_.Start([this] { run(); }, err);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

// Each pass does its X work under the lock, then polls without it so that typing can go on. The
// thread ends after Restore, on a stop request or when the connection is lost.
void XtestKeyboard::run() {
  Library& lib = *lib_;
  const int x_fd = ConnectionNumber(lib.display);
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard<std::timed_mutex> lock(mutex_);
      if (!started_ || errors_->ioLost) return;
      const auto now = std::chrono::steady_clock::now();
      // No binding expires while a text is being typed, since xdotool may still press its keycode;
      // EndTyping wakes the thread to look again.
      if (typing_ == 0) {
        unbind(spare_.Expire(now));
        if (const auto next = spare_.NextExpiry()) {
          // Rounded up and one more, so that poll does not return just before the expiry and spin:
          // 2.3 ms left gives 3 + 1 = 4 ms.
          timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()) + 1;
        }
      }
      // Emptied before each poll, because Xlib may have moved events into its own queue while it
      // waited for a reply, and the socket then shows nothing to read.
      while (lib.pending(lib.display) > 0) {
        XkbEvent xkb;
        lib.nextEvent(lib.display, &xkb.core);
        if (xkb.type != xkb_event_) continue;
        if (xkb.any.xkb_type == XkbControlsNotify && xkb.ctrls.device == xtest_ &&
            (xkb.ctrls.enabled_ctrls & XkbRepeatKeysMask) != 0) {
          // Only noted here, so that several notices in one batch lead to a single reset. The
          // notice of the helper's own change has the repeat bit clear and does not get this far.
          reset_pending_ = true;
        }
      }
      if (errors_->ioLost) return;
      if (reset_pending_) {
        if (now - last_reset_ >= kResetPause) {
          reset_pending_ = false;
          last_reset_ = now;
          if (!reset_logged_) {
            reset_logged_ = true;
            LogLine("X11: the desktop turned auto-repeat back on for the helper's keys; turning it off again");
          }
          setRepeat(false);
          continue;  // read what the change brought
        }
        // With the last reset at 10.0 s and a new notice at 10.4 s, 600 ms are left; the flag
        // stays set and the pass after that wait does the reset.
        const int left =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(last_reset_ + kResetPause - now).count());
        // A timeout of -1 means that no binding is due, and it must not win the minimum.
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
    }
    pollfd fds[] = {{x_fd, POLLIN, 0}, {worker_.StopFd(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    const int n = RetryOnEintr([&] { return ::poll(fds, 3, timeout); });
    if (n < 0 || fds[1].revents != 0) return;
    if (fds[2].revents != 0) {
      // Reading sets the counter back to zero; otherwise the next poll would return at once.
      uint64_t count = 0;
      (void)!::read(wake_.Get(), &count, sizeof count);
    }
    // While there is still data to read, the loop goes round once more and Xlib meets the loss
    // itself.
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) return;
  }
}

// The wait is bounded so that a thread stuck in an X call cannot hold up the exit; nothing is put
// back then. A second call finds started_ false and does nothing.
void XtestKeyboard::Restore() {
  std::unique_lock<std::timed_mutex> lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(kRestoreWait)) return;
  // Set even when Start has not run yet, so that a later Start refuses instead of changing
  // settings nobody would put back.
  ending_ = true;
  if (!started_ || errors_->ioLost) return;
  started_ = false;  // the thread changes nothing from now on
  unbind(spare_.TakeAll());
  setRepeat(was_on_);
}

void XtestKeyboard::wake() {
  const uint64_t one = 1;
  (void)!::write(wake_.Get(), &one, sizeof one);
}

// Returns one row of per_keycode keysyms for each keycode from low up, or nothing when the query
// fails. With low 8 and 7 keysyms per keycode, index 15 belongs to keycode 8 + 15 / 7 = 10.
std::vector<unsigned long> XtestKeyboard::readMapping(int* low, int* per_keycode) {
  Library& lib = *lib_;
  int high = 0;
  lib.displayKeycodes(lib.display, low, &high);
  std::vector<unsigned long> out;
  KeySym* map = lib.getMapping(lib.display, static_cast<KeyCode>(*low), high - *low + 1, per_keycode);
  if (map == nullptr) return out;
  if (*per_keycode > 0) out.assign(map, map + static_cast<ptrdiff_t>(high - *low + 1) * *per_keycode);
  lib.free(map);
  return out;
}

void XtestKeyboard::probeSpare(const std::vector<unsigned long>& map, int low, int per_keycode) {
  // Set even if no spare keycode turns up, so that the search is not repeated for each text.
  spare_probed_ = true;
  std::vector<int> spare;
  bool skipped_xdotools = false;
  for (size_t i = 0; per_keycode > 0 && i < map.size() / static_cast<size_t>(per_keycode); ++i) {
    const auto syms = map.begin() + static_cast<ptrdiff_t>(i) * per_keycode;
    // xdotool binds the first keycode whose first keysym is empty.
    if (!skipped_xdotools && syms[0] == NoSymbol) {
      skipped_xdotools = true;
      continue;
    }
    // The whole row has to be empty: a key with only its first keysym missing still carries
    // something on its other levels.
    if (std::all_of(syms, syms + per_keycode, [](unsigned long k) { return k == NoSymbol; })) {
      spare.push_back(low + static_cast<int>(i));
    }
  }
  spare_.SetSpare(std::move(spare));
}

// Call with the lock held. Each keycode is read again from the server first, as the layout may
// have changed since it was lent.
void XtestKeyboard::unbind(const std::vector<SpareKeycodes::Binding>& bindings) {
  Library& lib = *lib_;
  for (const SpareKeycodes::Binding& binding : bindings) {
    int per_keycode = 0;
    KeySym* now = lib.getMapping(lib.display, static_cast<KeyCode>(binding.keycode), 1, &per_keycode);
    // Left alone when something else has bound the keycode since.
    const bool ours = now != nullptr && per_keycode > 0 && now[0] == binding.keysym;
    if (now != nullptr) lib.free(now);
    if (!ours) continue;
    KeySym none = NoSymbol;
    lib.changeMapping(lib.display, binding.keycode, 1, &none, 1);
  }
  if (!bindings.empty()) lib.sync(lib.display, False);
}

// Must be paired with EndTyping, also when it returns early, so the count goes up before any
// check. It is a count because texts of several sessions may overlap.
void XtestKeyboard::BeginTyping(std::string_view text) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  ++typing_;
  if (!started_ || errors_->ioLost) return;
  Library& lib = *lib_;
  int low = 0, per_keycode = 0;
  const std::vector<unsigned long> map = readMapping(&low, &per_keycode);
  if (map.empty()) return;
  if (!spare_probed_) probeSpare(map, low, per_keycode);
  // The characters the keys carry, not counting the ones lent here: those
  // are asked for again, so that they stay lent while this text needs them.
  std::unordered_set<char32_t> on_keymap;
  for (size_t i = 0; i < map.size(); ++i) {
    // The division turns the index back into its keycode, so that a whole lent row is passed over.
    // Keysyms without a character, such as Shift, convert to 0 and are dropped below.
    if (map[i] == NoSymbol || spare_.Lends(low + static_cast<int>(i) / per_keycode)) continue;
    if (const uint32_t c = xkb_keysym_to_utf32(static_cast<uint32_t>(map[i])); c != 0) on_keymap.insert(c);
  }
  const auto now = SpareKeycodes::Clock::now();
  bool changed = false;
  for (const uint32_t keysym : KeysymsToBind(text, on_keymap)) {
    const auto lease = spare_.Lend(keysym, now);
    if (!lease) break;  // no spare keycode: xdotool binds its own
    // The character already sits on its keycode from an earlier text, so the server needs no
    // change.
    if (!lease->bind) continue;
    // The keymap may have been replaced since the probe (a layout switch):
    // take the keycode only while it is empty or holds what was lent there.
    const unsigned long held = map[static_cast<size_t>(lease->keycode - low) * per_keycode];
    if (held != NoSymbol && (lease->previous == 0 || held != lease->previous)) {
      // Gives up all the loans, including those made for this text; unbind leaves the foreign
      // keysym in place because it differs from the one lent.
      unbind(spare_.TakeAll());
      spare_probed_ = false;  // looked for again before the next text
      break;
    }
    KeySym sym = keysym;
    lib.changeMapping(lib.display, lease->keycode, 1, &sym, 1);
    changed = true;
  }
  // The run starts once the server has the bindings, so every window is
  // told of them before its first key.
  if (changed) lib.sync(lib.display, False);
}

void XtestKeyboard::EndTyping() {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  --typing_;
  // The idle time counts from the end of the typing, so a long text does not find its bindings
  // expired the moment it is done.
  spare_.TouchAll(SpareKeycodes::Clock::now());
  // The thread may be waiting without a timeout, set while typing held off expiry; waking it makes
  // it work out the next one.
  if (started_) wake();
}

}  // namespace orvanta
