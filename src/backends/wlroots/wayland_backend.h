// WaylandBackend makes input through the compositor's virtual pointer and
// keyboard (backends/wlroots/wayland_input.h), in-process: one device operation per
// ydotool run's effect, keys by the codes ydotool would get (see
// key_code_backend.h), text as a whole. PortalBackend derives from it. Any
// thread (the device serialises its calls).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "backends/common/virtual_input.h"
#include "backends/common/key_code_backend.h"

namespace orvanta {

class WaylandBackend : public KeyCodeBackend {
 public:
  // A failed operation advances `errors`.
  WaylandBackend(VirtualInput& device, std::atomic<uint64_t>& errors) : device_(device), errors_(errors) {}

  void Move(int64_t x, int64_t y, ScreenSize screen) override;
  void ButtonDown(MouseButton button) override;
  void ButtonUp(MouseButton button) override;
  // One device step per wheel step; a failure or the loss ends the message.
  void Wheel(bool down, int64_t steps) override;
  // A press and a release, twice.
  void DoubleClick(MouseButton button) override;
  void Type(const std::string& text) override;

 protected:
  void keyCode(const std::string& code, bool pressed) override;
  // The devices answered kLost: gone for good. Nothing to do here (the
  // compositor's devices are not taken back); the portal falls back.
  virtual void lost() {}

 private:
  // True when the operation was made.
  bool done(InjectResult result);

  VirtualInput& device_;
  std::atomic<uint64_t>& errors_;
};

}  // namespace orvanta
