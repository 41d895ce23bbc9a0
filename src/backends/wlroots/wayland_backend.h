// WaylandBackend makes input through the compositor's virtual pointer and
// keyboard (backends/wlroots/wayland_input.h), in-process: one device
// operation per ydotool run's effect, keys by the codes ydotool would get
// (see key_code_backend.h), text as a whole. Its probe opens the devices, and
// the compositor tells the output layout's size with them. PortalBackend
// derives from it. Thread rule: see backends/common/backend.h; the device
// serialises its calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "backends/common/key_code_backend.h"
#include "backends/common/virtual_input.h"

namespace orvanta {

class WaylandBackend : public KeyCodeBackend {
 public:
  // A failed operation advances `errors`.
  WaylandBackend(VirtualInput& device, std::atomic<uint64_t>& errors) : device_(device), errors_(errors) {}

  InputBackend Kind() const override { return backendWaylandVirtual; }
  // Opens the compositor's devices; a compositor that answers without them
  // gets a NOTE.
  bool Probe(DisplayServer server) override;
  // The output layout's size the compositor told when the devices were
  // opened (also when it offered no devices), when it told one. Each change
  // after that (outputs added, removed, moved, rescaled) is reported on the
  // device's reader thread.
  std::optional<ScreenSize> Geometry() const override;

  void Move(int64_t x, int64_t y, ScreenSize screen) override;
  void ButtonDown(MouseButton button) override;
  void ButtonUp(MouseButton button) override;
  // One device step per wheel step; a failure or the loss ends the message.
  void Wheel(bool down, int64_t steps) override;
  // A press and a release, twice.
  void DoubleClick(MouseButton button) override;
  void Type(const std::string& text) override;

 protected:
  // Opens the device; true when it is ready. A desktop that answered without
  // it gets a NOTE naming `what`; none answering (no compositor, no session
  // bus) leaves the log as if the helper never looked. The extent the
  // device reports is kept in `*size`.
  bool open(const char* what, ScreenSize* size);

  void keyCode(EvdevCode code, bool pressed) override;
  // The devices answered kLost: gone for good. Nothing to do here (the
  // compositor's devices are not taken back); the portal falls back.
  virtual void lost() {}

 private:
  // True when the operation was made.
  bool done(InjectResult result);

  VirtualInput& device_;
  std::atomic<uint64_t>& errors_;
  ScreenSize layout_size_;  // found by Probe
};

}  // namespace orvanta
