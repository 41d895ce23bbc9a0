// PortalBackend makes input through the desktop portal's remote desktop
// session (backends/portal/portal_input.h), with the user's consent, asked for at the
// first operation: the Wayland virtual devices' operations (see
// wayland_backend.h) on the portal's devices. When the user refuses, or ends
// the session, it calls `on_lost` once per operation that meets it; the
// handler then falls back (once) to the backend it would have chosen
// without the portal. Any thread.
#pragma once

#include <functional>
#include <utility>

#include "backends/wlroots/wayland_backend.h"

namespace orvanta {

class PortalBackend : public WaylandBackend {
 public:
  PortalBackend(VirtualInput& portal, std::atomic<uint64_t>& errors, std::function<void()> on_lost)
      : WaylandBackend(portal, errors), on_lost_(std::move(on_lost)) {}

 protected:
  void lost() override { on_lost_(); }

 private:
  std::function<void()> on_lost_;
};

}  // namespace orvanta
