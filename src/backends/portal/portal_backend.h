// PortalBackend makes input through the desktop portal's remote desktop
// session (backends/portal/portal_input.h), with the user's consent, asked for at the
// first operation: the Wayland virtual devices' operations (see
// wayland_backend.h) on the portal's devices. When the user refuses, or ends
// the session, it calls `on_lost` once per operation that meets it; the
// handler then falls back (once) to the next candidate after the portal.
// Its probe opens the portal; the portal knows no screen size before its
// session starts, so the geometry is the one the compositor told the
// virtual-devices probe, when it told one. Thread rule: see
// backends/common/backend.h.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "backends/wlroots/wayland_backend.h"
#include "base/log.h"

namespace orvanta {

class PortalBackend : public WaylandBackend {
 public:
  // `compositor`, when there is one, is the virtual-devices backend probed
  // before this one.
  PortalBackend(VirtualInput& portal, std::atomic<uint64_t>& errors, const WaylandBackend* compositor,
                std::function<void()> on_lost)
      : WaylandBackend(portal, errors), compositor_(compositor), on_lost_(std::move(on_lost)) {}

  InputBackend Kind() const override { return backendDesktopPortal; }
  // GNOME and KDE offer input through their portal, with the user's
  // consent, which is asked for at the first input.
  bool Probe(DisplayServer) override {
    ScreenSize unknown;
    if (!open("desktop portal input", &unknown)) return false;
    LogLine("Input backend: desktop portal (the desktop asks for consent at the first input)");
    return true;
  }
  std::optional<ScreenSize> Geometry() const override {
    return compositor_ == nullptr ? std::nullopt : compositor_->Geometry();
  }

 protected:
  void lost() override { on_lost_(); }

 private:
  const WaylandBackend* compositor_;
  std::function<void()> on_lost_;
};

}  // namespace orvanta
