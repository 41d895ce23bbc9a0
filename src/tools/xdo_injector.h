// XdoInjector injects X11 input in-process through libxdo, xdotool's own
// library, loaded at run time so that the helper depends on no X11 library
// unless it is asked to. It owns one display connection, opened by Open on
// the start-up thread and then shared by every session: one mutex lets only
// one thread at a time use it (Xlib and libxdo's typing, which resets the
// character-type locale, are not safe in two threads at once).
//
// A lost X server does not end the process: the connection is then given up
// for good, one warning is logged, and every operation from the one that met
// the loss on answers kLost so that the caller runs xdotool instead.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/injector.h"

namespace orvanta {

class XdoInjector : public Injector {
 public:
  XdoInjector();
  ~XdoInjector() override;
  XdoInjector(const XdoInjector&) = delete;
  XdoInjector& operator=(const XdoInjector&) = delete;

  // Loads libxdo.so.3 and libX11, installs the I/O error handlers and opens
  // the display that DISPLAY names. False with the reason in *err. Call once,
  // before any operation.
  bool Open(std::string* err);

  InjectResult Move(int64_t x, int64_t y) override;
  InjectResult ButtonDown(int button) override;
  InjectResult ButtonUp(int button) override;
  InjectResult Wheel(bool down) override;
  InjectResult DoubleClick(int button) override;
  InjectResult KeyDown(std::string_view combo) override;
  InjectResult KeyUp(std::string_view combo) override;
  InjectResult Type(std::string_view text, uint32_t delay_us) override;

 private:
  struct Library;
  // Runs one library operation under the lock; the display's loss, noticed
  // by the connection during it, turns the answer into kLost.
  template <typename Call>
  InjectResult guarded(Call call);
  // Key combinations the short way, with libxdo's effect; false when the
  // combination is left to libxdo (see the definition).
  static bool sendCombo(Library& lib, const std::string& combo, bool press);
  std::string brokenMessage() const;
  void noteLost(const std::string& why);

  std::mutex mutex_;
  std::unique_ptr<Library> lib_;
  bool lost_ = false;          // under mutex_
  std::string display_name_;   // for the loss message
};

}  // namespace orvanta
