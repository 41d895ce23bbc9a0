// Display-server detection and the choice of injection tool at start-up.
#include <cinttypes>
#include <cstdlib>
#include <string>

#include "base/environment.h"
#include "base/log.h"
#include "base/utf8_text.h"
#include "input/input_handler.h"
#include "tools/xdotool.h"
#include "tools/ydotool.h"

namespace orvanta {
namespace {

// Opens `input` (when there is one); true when it is ready. A desktop that
// answered without it gets a NOTE naming `what`; none answering (no
// compositor, no session bus) leaves the log as if the helper never looked.
bool OpenOrSayWhy(VirtualInput* input, const char* what, int64_t* width, int64_t* height) {
  if (input == nullptr) return false;
  std::string why;
  switch (input->Open(width, height, &why)) {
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

}  // namespace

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

bool InputHandler::Init(std::string* err, const std::function<const char*(const char*)>& getenv) {
  displayServer = detectDisplayServer(getenv);
  switch (displayServer) {
    case displayX11:
      LogLine("Display server: X11");
      initX11();
      break;
    case displayWayland:
      LogLine("Display server: Wayland");
      initWayland();
      break;
    default:
      // An undetermined session is treated as X11.
      LogLine("Display server: unknown");
      initX11();
      break;
  }

  if ((backend == backendWaylandVirtual || backend == backendDesktopPortal) && virtual_width_ > 0 &&
      virtual_height_ > 0) {
    // The compositor told the output layout's size: no probe needed.
    SetScreenSize(virtual_width_, virtual_height_);
  } else {
    detectScreenResolution();
  }
  screen_size_found_ = screenWidth != 0;
  if (screenWidth == 0) {
    SetScreenSize(1920, 1080);
    Logf("Could not detect screen resolution, defaulting to %" PRId64 "x%" PRId64, screenWidth.load(),
         screenHeight.load());
  } else {
    Logf("Screen resolution: %" PRId64 "x%" PRId64, screenWidth.load(), screenHeight.load());
  }

  if (backend == backendNone) {
    *err = "no input injection backend available";
    return false;
  }
  return true;
}

void InputHandler::initX11() {
  if (!runner_.Find("xdotool")) {
    LogLine("WARNING: xdotool not found. Install with: sudo apt install xdotool");
    LogLine("Input injection will not work.");
    backend = backendNone;
    return;
  }
  // Not test-run: under X11 the tool is taken to work.
  backend = backendXdotool;
  LogLine("Input backend: xdotool (X11)");
}

bool InputHandler::ydotoolSpeaksOurCommandLine() {
  // The run's status says nothing: version 0.1 exits 1 after its help.
  std::string help;
  runner_.CaptureCombined("ydotool", ydotool::Help(), &help, kProbeTimeLimit);
  if (!ydotool::HelpIsOldCommandLine(help)) return true;
  LogLine("WARNING: ydotool 0.1 (its help lists \"recorder\") speaks an older command line; "
          "install ydotool 1.0 or later");
  return false;
}

void InputHandler::fallBackFromPortal() {
  std::lock_guard<std::mutex> lock(fallback_mutex_);
  if (backend != backendDesktopPortal) return;
  chooseWithoutPortal();
}

void InputHandler::initWayland() {
  // The compositor's own virtual devices need neither root nor a daemon.
  if (OpenOrSayWhy(virtual_input_, "wayland virtual input", &virtual_width_, &virtual_height_)) {
    backend = backendWaylandVirtual;
    LogLine("Input backend: wayland virtual input (in-process)");
    return;
  }

  // ydotool 0.1 would take every run of ours, do something else, and exit 0
  // (a release of Ctrl types "2"): it counts as missing.
  ydotool_usable_ = runner_.Find("ydotool") && ydotoolSpeaksOurCommandLine();
  if (ydotool_usable_ && runner_.Run("pgrep", {"-x", "ydotoold"}, kProbeTimeLimit).ok()) {
    backend = backendYdotool;
    LogLine("Input backend: ydotool (Wayland/uinput)");
    return;
  }

  // GNOME and KDE offer input through their portal, with the user's consent,
  // which is asked for at the first input. The portal knows no screen size
  // before its session starts: the compositor's, found above, stays.
  int64_t no_width = 0;
  int64_t no_height = 0;
  if (OpenOrSayWhy(portal_input_, "desktop portal input", &no_width, &no_height)) {
    backend = backendDesktopPortal;
    LogLine("Input backend: desktop portal (the desktop asks for consent at the first input)");
    return;
  }
  chooseWithoutPortal();
}

void InputHandler::chooseWithoutPortal() {
  if (ydotool_usable_) {
    // Its daemon was not running at start-up.
    LogLine("WARNING: ydotool found but ydotoold daemon is not running.");
    LogLine("  Start it with: sudo ydotoold &");
    LogLine("  Or start it at each login (Debian's packages ship no systemd unit for it)");
    backend = backendYdotool;
    LogLine("Input backend: ydotool (Wayland/uinput)");
    return;
  }

  // Without ydotool, xdotool still reaches X11 applications through XWayland
  // when an X server answers.
  if (runner_.Find("xdotool") &&
      runner_.Run("xdotool", xdotool::GetMouseLocation(), kProbeTimeLimit).ok()) {
    backend = backendXdotool;
    LogLine("Input backend: xdotool (via XWayland)");
    LogLine("NOTE: xdotool via XWayland only works for X11 applications.");
    LogLine("  For full Wayland support: ydotool 1.0 or later (Debian 12's ydotool is 0.1, which does not work), or a compositor with virtual keyboards (sway), or GNOME's or KDE's remote desktop");
    return;
  }

  LogLine("\u26A0 WAYLAND: No input injection backend available.");
  LogLine("  Option 1 (recommended): a compositor with virtual keyboards (sway) or the desktop portal (GNOME, KDE); or ydotool 1.0 or later");
  LogLine("    (Debian 12's ydotool package is 0.1, which does not work)");
  LogLine("    sudo ydotoold &");
  LogLine("    (Requires root or membership in 'input' group)");
  LogLine("");
  LogLine("  Option 2: Install xdotool (partial support via XWayland)");
  LogLine("    sudo apt install xdotool");
  LogLine("");
  LogLine("  Input injection will not work without one of these tools.");
  backend = backendNone;
}

}  // namespace orvanta
