// InProcessX11Backend makes the xdotool backend's operations in-process
// through an Injector (libxdo, backends/x11/xdo_injector.h), each with the effect
// of the xdotool run it replaces, and the same key combinations and held-key
// names. An operation the injector answers kLost for (the display is gone)
// is that xdotool run instead, and so is every later one the injector
// refuses the same way. Any thread (the injector serialises its calls).
#pragma once

#include "backends/x11/injector.h"
#include "backends/x11/xdotool_backend.h"

namespace orvanta {

class InProcessX11Backend : public XdotoolBackend {
 public:
  InProcessX11Backend(Injector& injector, CommandRunner& runner, std::atomic<uint64_t>& errors)
      : XdotoolBackend(runner, errors), injector_(injector) {}

 protected:
  bool move(int64_t x, int64_t y) override;
  bool buttonDown(int button) override;
  bool buttonUp(int button) override;
  // One call per step; once a step meets the lost display, one xdotool run
  // makes every step of the message.
  bool wheel(bool down, int64_t steps) override;
  bool doubleClick(int button) override;
  bool keyDown(std::string_view combo) override;
  bool keyUp(std::string_view combo) override;
  bool typeCharacter(std::string_view character) override;
  // The piece is the run's last argument, after any "--".
  bool typePiece(const std::vector<std::string>& args) override;

 private:
  // kOk: true; kFailed: one failed run; kLost: false, the caller runs xdotool.
  bool done(InjectResult result, bool* ok);

  Injector& injector_;
};

}  // namespace orvanta
