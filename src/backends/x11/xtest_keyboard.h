// XtestKeyboard owns the helper's own X connection for what it sets on the
// keyboard its keys come through: xdotool and libxdo type through XTEST,
// whose events come from a slave device of their own, "Virtual core XTEST
// keyboard". The server's auto-repeat would repeat a key the helper holds
// while the page's key-up is late; so repeat is turned off for that device
// alone, turned off again whenever the desktop turns it back on, and put
// back as it was at exit. The person's own keyboards keep their repeat.
//
// The core keyboard (the master device) repeats with the controls of the
// slave its keys last came from, copied at each change of slave, and a
// change of the master's controls is copied to all its slaves: when the
// master's keys last came from XTEST, its repeat is changed too and every
// other slave's put back (RepeatChangesFor).
//
// In the default mode the same connection binds, before an xdotool "type"
// run, the characters of its text that no key of the keymap carries to
// spare keycodes (backends/x11/spare_keycodes.h), so that xdotool finds them on
// the keymap instead of rebinding a scratch keycode around each character,
// which a window that reads the keymap late turns into lost characters.
// They stay bound while runs are typing and for SpareKeycodes::kIdle
// after; the thread undoes them then, and Restore at exit.
//
// libX11 and libXi are loaded at run time (base/x11_library.h), so the
// helper runs where they are missing. Open and Start are called once, by
// one thread (the first session's); the connection is then used by the
// thread of its own (which reads the desktop's changes) and by Restore at
// exit, one at a time under mutex_, and by the session threads typing
// (BeginTyping, EndTyping). Before Start, or once it has failed, those
// others do nothing.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backends/x11/spare_keycodes.h"
#include "base/fd.h"
#include "base/stoppable_thread.h"

namespace orvanta {

struct X11ErrorRecord;  // base/x11_library.h, kept out of this header with Xlib's macros

// The keyboards of one master device, as read from the server.
struct KeyboardDevices {
  int xtest = 0;         // the XTEST slave keyboard
  int master = 0;        // the master it is attached to
  int masterSource = 0;  // the slave the master's keys last came from
  bool masterRepeat = false;
  struct Slave {
    int id;
    bool repeat;
  };
  std::vector<Slave> others;  // the master's other slave keyboards
};

// One change of a device's RepeatKeys control.
struct RepeatChange {
  int device;
  bool repeat;
  bool operator==(const RepeatChange&) const = default;
};

// The changes, in order, that leave the XTEST keyboard's repeat `repeat`,
// make the master repeat likewise while its keys come from XTEST, and leave
// every other slave keyboard as it is.
std::vector<RepeatChange> RepeatChangesFor(bool repeat, const KeyboardDevices& devices);

class XtestKeyboard {
 public:
  XtestKeyboard();
  // Stops the thread. The connection and the libraries stay until the
  // process ends (closing a display whose server is gone could call the
  // error handlers again).
  ~XtestKeyboard();
  XtestKeyboard(const XtestKeyboard&) = delete;
  XtestKeyboard& operator=(const XtestKeyboard&) = delete;

  // Loads the libraries and opens the display DISPLAY names. False with the
  // reason in *err.
  bool Open(std::string* err);
  // Turns the XTEST keyboard's auto-repeat off and starts the thread that
  // turns it off again when the desktop turns it on. False with the reason
  // in *err (no XTEST keyboard, no XKB, Restore already called).
  bool Start(std::string* err);
  // At exit: puts the repeat back as Start found it, if Start has turned it
  // off, and keeps a later Start from changing anything. Waits at most a
  // moment for the connection: the process is ending.
  void Restore();

  // Before a run that types UTF-8 `text`: binds its characters that no key
  // carries, and returns once the server has the bindings. Each call is
  // followed by one EndTyping when the run has ended. Nothing happens when
  // Start failed or the display is gone.
  void BeginTyping(std::string_view text);
  void EndTyping();

 private:
  struct Library;
  // Reads the devices; false when there is no XTEST keyboard. Under mutex_.
  bool readDevices(KeyboardDevices* devices);
  bool repeatOf(int device);
  // Makes the XTEST keyboard repeat (or not). Under mutex_.
  void setRepeat(bool repeat);
  void run();
  // The spare keycodes: found once (all but the first empty keycode, which
  // xdotool binds for itself), lent per character, undone when idle.
  void probeSpare(const std::vector<unsigned long>& map, int low, int per_keycode);
  void unbind(const std::vector<SpareKeycodes::Binding>& bindings);
  // The whole keyboard mapping; empty when the server refused.
  std::vector<unsigned long> readMapping(int* low, int* per_keycode);
  void wake();

  std::timed_mutex mutex_;
  std::unique_ptr<Library> lib_;
  X11ErrorRecord* errors_ = nullptr;
  int xkb_event_ = 0;     // XKB's event code
  int xtest_ = 0;         // the XTEST keyboard's device id
  bool was_on_ = false;   // its repeat as Start found it
  bool started_ = false;  // under mutex_
  bool ending_ = false;   // Restore was called; under mutex_
  // The desktop's last reset, so that a desktop that insists is answered at
  // most once per kResetPause.
  std::chrono::steady_clock::time_point last_reset_{};
  bool reset_pending_ = false;
  bool reset_logged_ = false;
  SpareKeycodes spare_;        // under mutex_
  bool spare_probed_ = false;  // under mutex_
  int typing_ = 0;             // runs between BeginTyping and EndTyping; under mutex_
  OwnedFd wake_;               // an eventfd: the thread's next expiry may have changed
  StoppableThread worker_;
};

}  // namespace orvanta
