#include "input/backend_candidates.h"

#include <string>
#include <utility>

#include "backends/portal/portal_backend.h"
#include "backends/wlroots/wayland_backend.h"
#include "backends/x11/x11_backend.h"
#include "backends/ydotool/ydotool_backend.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/utf8_text.h"

namespace orvanta {

BackendCandidates::BackendCandidates(CommandRunner& runner, std::atomic<uint64_t>& errors, const BackendSetup& setup,
                                     std::function<void()> portal_lost) {
  auto x11_backend = std::make_unique<X11Backend>(runner, errors, setup.injector);
  x11_backend->SetTypeEnvironment(setup.typeEnvironment);
  InjectionBackend* x11 = add(std::move(x11_backend));
  WaylandBackend* wlroots = nullptr;
  if (setup.compositor != nullptr) {
    wlroots = static_cast<WaylandBackend*>(add(std::make_unique<WaylandBackend>(*setup.compositor, errors)));
  }
  InjectionBackend* ydotool = add(std::make_unique<YdotoolBackend>(runner, errors, wlroots));
  InjectionBackend* portal = nullptr;
  if (setup.portal != nullptr) {
    portal = add(std::make_unique<PortalBackend>(*setup.portal, errors, wlroots, std::move(portal_lost)));
  }

  // X11, and a desktop of unknown kind.
  x11_ = {x11};
  // Wayland: the compositor's own devices need neither root nor a daemon;
  // then ydotool with its daemon running; the desktop portal (GNOME, KDE),
  // which asks the user; ydotool without its daemon; xdotool through
  // XWayland, for X11 applications only.
  for (InjectionBackend* backend : {static_cast<InjectionBackend*>(wlroots), ydotool, portal, ydotool, x11}) {
    if (backend != nullptr) wayland_.push_back(backend);
  }
}

BackendCandidates::~BackendCandidates() = default;

InjectionBackend* BackendCandidates::add(std::unique_ptr<InjectionBackend> backend) {
  InjectionBackend* added = backend.get();
  by_kind_[added->Kind()] = added;
  all_.push_back(std::move(backend));
  return added;
}

const std::vector<InjectionBackend*>& BackendCandidates::For(DisplayServer server) const {
  return server == displayWayland ? wayland_ : x11_;
}

DisplayServer detectDisplayServer(const std::function<const char*(const char*)>& getenv) {
  // Only ASCII letters change: no other character lower-cases into the
  // letters of "x11" or "wayland", so this decides as full case folding would.
  std::string type = LowerAscii(ReadEnvironment(getenv, "XDG_SESSION_TYPE"));
  if (type == "x11") return displayX11;
  if (type == "wayland") return displayWayland;
  if (!ReadEnvironment(getenv, "WAYLAND_DISPLAY").empty()) return displayWayland;
  if (!ReadEnvironment(getenv, "DISPLAY").empty()) return displayX11;
  return displayUnknown;
}

void LogNoBackend(DisplayServer server) {
  // On X11 the xdotool probe has said what is missing.
  if (server != displayWayland) return;
  LogLine("\u26A0 WAYLAND: No input injection backend available.");
  LogLine(
      "  Option 1 (recommended): a compositor with virtual keyboards (sway) or the desktop portal (GNOME, KDE); or "
      "ydotool 1.0 or later");
  LogLine("    (Debian 12's ydotool package is 0.1, which does not work)");
  LogLine("    sudo ydotoold &");
  LogLine("    (Requires root or membership in 'input' group)");
  LogLine("");
  LogLine("  Option 2: Install xdotool (partial support via XWayland)");
  LogLine("    sudo apt install xdotool");
  LogLine("");
  LogLine("  Input injection will not work without one of these tools.");
}

}  // namespace orvanta
