// XdoInjector injects X11 input in-process through libxdo, xdotool's own
// library, loaded at run time so that the helper depends on no X11 library
// unless it is asked to. It owns one display connection, opened by Open
// (at start-up or when the first page connects) and then shared by every
// session: one mutex lets only one thread at a time use it (Xlib and
// libxdo's typing, which resets the character-type locale, are not safe in
// two threads at once).
//
// A lost X server does not end the process: the connection is then given up
// for good, one warning is logged, and every operation from the one that met
// the loss on answers kLost so that the caller runs xdotool instead.
//
// Typing a character that the keymap lacks (é on a US keymap, ^ on a
// German one) borrows a
// spare keycode (see backends/x11/spare_keycodes.h) instead of libxdo's scratch
// keycode, which libxdo unbinds straight after the press, before a busy
// window has read it. A thread of the injector's own, started at the first
// such character, undoes each binding once it has been idle for
// SpareKeycodes::kIdle; RestoreKeymap undoes them all at the end.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backends/x11/injector.h"
#include "backends/x11/spare_keycodes.h"

namespace orvanta {

class XdoInjector : public Injector {
 public:
  // The library Open loads.
  static constexpr const char* kLibrary = "libxdo.so.3";

  XdoInjector();
  // Stops the restoring thread; the connection stays open (see the
  // definition).
  ~XdoInjector() override;
  XdoInjector(const XdoInjector&) = delete;
  XdoInjector& operator=(const XdoInjector&) = delete;

  // Loads libxdo.so.3 and libX11 (with the process's Xlib error handlers,
  // base/x11_library.h) and opens the display that DISPLAY names. False with
  // the reason in *err. Call once, from any thread; until it has succeeded,
  // every operation answers kLost.
  bool Open(std::string* err);

  InjectResult Move(int64_t x, int64_t y) override;
  InjectResult ButtonDown(int button) override;
  InjectResult ButtonUp(int button) override;
  InjectResult Wheel(bool down) override;
  InjectResult DoubleClick(int button) override;
  InjectResult KeyDown(std::string_view combo) override;
  InjectResult KeyUp(std::string_view combo) override;
  InjectResult Type(std::string_view text, uint32_t delay_us) override;
  void RestoreKeymap() override;

 private:
  struct Library;
  // Runs one library operation under the lock; the display's loss, noticed
  // by the connection during it, turns the answer into kLost.
  template <typename Call>
  InjectResult guarded(Call call);
  // The same with the lock already held.
  template <typename Call>
  InjectResult guardedLocked(Call call);
  // Types `text` with libxdo, except the characters the keymap lacks, which
  // go through spare keycodes. Under the lock.
  bool typeText(Library& lib, const std::string& text, uint32_t delay_us);
  // The keysym to type `code_point` with through a spare keycode; 0 when
  // libxdo types it (the keymap has it, or it is a control).
  static uint32_t spareKeysymFor(const Library& lib, char32_t code_point);
  bool typeWithSpareKeycode(Library& lib, uint32_t keysym);
  // Finds the keycodes the mapping leaves empty (all but the first, which
  // libxdo binds for itself). Under the lock.
  void probeSpareKeycodes(Library& lib);
  // Undoes `bindings` where the mapping still holds them. Under the lock,
  // inside an operation.
  void unbind(Library& lib, const std::vector<SpareKeycodes::Binding>& bindings);
  void restoreLoop();
  // Key combinations the short way, with libxdo's effect; false when the
  // combination is left to libxdo (see the definition).
  static bool sendCombo(Library& lib, const std::string& combo, bool press);
  std::string brokenMessage() const;
  void noteLost(const std::string& why);

  std::timed_mutex mutex_;  // session threads lock it with LockWithWaits
  std::unique_ptr<Library> lib_;
  bool lost_ = true;                           // no usable connection: before Open, or gone; under mutex_
  std::string display_name_;                   // for the loss message
  SpareKeycodes spare_;                        // under mutex_
  bool spare_probed_ = false;                  // under mutex_
  bool stopping_ = false;                      // under mutex_
  std::condition_variable_any spare_changed_;  // a binding was made, or stopping_
  std::thread restorer_;                       // started under mutex_, at the first binding
};

}  // namespace orvanta
