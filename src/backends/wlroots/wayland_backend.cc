#include "backends/wlroots/wayland_backend.h"

#include <string>

#include "base/log.h"

namespace orvanta {
namespace {

uint32_t ButtonCode(MouseButton button) {
  switch (button) {
    case MouseButton::kMiddle:
      return kButtonMiddle;
    case MouseButton::kRight:
      return kButtonRight;
    case MouseButton::kLeft:
      break;
  }
  return kButtonLeft;
}

}  // namespace

bool WaylandBackend::open(const char* what, ScreenSize* size) {
  std::string why;
  switch (device_.Open(&size->width, &size->height, &why)) {
    case VirtualInput::OpenResult::kReady:
      return true;
    case VirtualInput::OpenResult::kNotOffered:
      Logf("NOTE: %s unavailable: %s", what, why.c_str());
      return false;
    case VirtualInput::OpenResult::kNoCompositor:
      break;
  }
  return false;
}

bool WaylandBackend::Probe(DisplayServer) {
  // The compositor's own virtual devices need neither root nor a daemon.
  // They follow the output layout from then on.
  device_.OnLayoutChange([this](int64_t width, int64_t height) {
    if (geometry_changed_) geometry_changed_(ScreenSize{width, height});
  });
  if (!open("wayland virtual input", &layout_size_)) return false;
  LogLine("Input backend: wayland virtual input (in-process)");
  return true;
}

std::optional<ScreenSize> WaylandBackend::Geometry() const {
  if (layout_size_.width <= 0 || layout_size_.height <= 0) return std::nullopt;
  return layout_size_;
}

void WaylandBackend::Move(int64_t x, int64_t y, ScreenSize screen) {
  done(device_.Move(x, y, screen.width, screen.height));
}

void WaylandBackend::ButtonDown(MouseButton button) { done(device_.Button(ButtonCode(button), true)); }
void WaylandBackend::ButtonUp(MouseButton button) { done(device_.Button(ButtonCode(button), false)); }
void WaylandBackend::Wheel(bool down, int64_t steps) {
  for (int64_t step = 0; step < steps; ++step) {
    if (!done(device_.Wheel(down))) return;
  }
}

void WaylandBackend::DoubleClick(MouseButton button) {
  for (int click = 0; click < 2; ++click) {
    done(device_.Button(ButtonCode(button), true));
    done(device_.Button(ButtonCode(button), false));
  }
}

// The whole text: the compositor's devices through a keymap of its own
// characters; the portal through the desktop's keymap.
void WaylandBackend::Type(const std::string& text) { done(device_.Type(text)); }

void WaylandBackend::keyCode(EvdevCode code, bool pressed) { done(device_.Key(code, pressed)); }

bool WaylandBackend::done(InjectResult result) {
  switch (result) {
    case InjectResult::kOk:
      return true;
    case InjectResult::kLost:
      // The operation that met the loss is dropped: it may be long past (it
      // waited for the user's answer); the next goes the new way.
      lost();
      return false;
    case InjectResult::kFailed:
      errors_.fetch_add(1, std::memory_order_relaxed);
      return false;
  }
  return false;
}

}  // namespace orvanta
