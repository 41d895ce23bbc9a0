/*
 * Turns each input operation into ydotool processes started through run, which counts a failure in
 * the shared counter and lets the caller go on. Probe starts its processes without that counter
 * and keeps what its first call found in probed_ and usable_, which decide how a later call
 * answers.
 */
#include "backends/ydotool/ydotool_backend.h"

#include "base/log.h"
#include "base/utf8_text.h"
#include "tools/ydotool.h"

namespace orvanta {
namespace {

// ydotool's click codes for a button: pressed, released, or both.
struct ClickCodes {
  const char* press;
  const char* release;
  const char* both;
};

// Each code is the button's number (0 left, 1 right, 2 middle) with 0x40 for down and 0x80 for up;
// for the right button 0x41 and 0x81 combine to 0xC1. A value not listed in the switch gets the
// left button's codes.
ClickCodes ClickCodesFor(MouseButton button) {
  switch (button) {
    case MouseButton::kMiddle:
      return {"0x42", "0x82", "0xC2"};
    case MouseButton::kRight:
      return {"0x41", "0x81", "0xC1"};
    case MouseButton::kLeft:
      break;
  }
  return {"0x40", "0x80", "0xC0"};
}

}  // namespace

void YdotoolBackend::Move(int64_t x, int64_t y, ScreenSize) { run(ydotool::MouseMove(x, y)); }
void YdotoolBackend::ButtonDown(MouseButton button) { run(ydotool::Click(ClickCodesFor(button).press)); }
void YdotoolBackend::ButtonUp(MouseButton button) { run(ydotool::Click(ClickCodesFor(button).release)); }
void YdotoolBackend::Wheel(bool down, int64_t steps) {
  // Zero or negative steps start no run.
  for (int64_t step = 0; step < steps; ++step) run(ydotool::WheelStep(down));
}

void YdotoolBackend::DoubleClick(MouseButton button) {
  run(ydotool::Click(ClickCodesFor(button).both));
  run(ydotool::Click(ClickCodesFor(button).both));
}

void YdotoolBackend::Type(const std::string& text) {
  for (const std::string& character : Utf8Characters(text)) run(ydotool::TypeCharacter(character));
}

void YdotoolBackend::keyCode(EvdevCode code, bool pressed) { run(ydotool::Key(EvdevCodeName(code), pressed)); }

void YdotoolBackend::run(const std::vector<std::string>& args) {
  // Relaxed order is enough for a bare count, since no other data is handed over through it.
  if (!runner_.Run("ydotool", args).Ok()) errors_.fetch_add(1, std::memory_order_relaxed);
}

bool YdotoolBackend::speaksOurCommandLine() {
  // The run's status says nothing: version 0.1 exits 1 after its help.
  std::string help;
  runner_.CaptureCombined("ydotool", ydotool::Help(), &help, kProbeTimeLimit);
  if (!ydotool::HelpIsOldCommandLine(help)) return true;
  LogLine(
      "WARNING: ydotool 0.1 (its help lists \"recorder\") speaks an older command line; "
      "install ydotool 1.0 or later");
  return false;
}

bool YdotoolBackend::Probe(DisplayServer) {
  if (!probed_) {
    probed_ = true;
    usable_ = runner_.Find("ydotool") && speaksOurCommandLine();
    // A missing daemon fails only this call and leaves usable_ true. With the tool installed and
    // ydotoold off, the first probe returns false and the next one goes to the warning below and
    // returns true.
    if (!usable_ || !runner_.Run("pgrep", {"-x", "ydotoold"}, kProbeTimeLimit).Ok()) return false;
  } else {
    if (!usable_) return false;
    // Its daemon was not running at start-up.
    LogLine("WARNING: ydotool found but ydotoold daemon is not running.");
    LogLine("  Start it with: sudo ydotoold &");
    LogLine("  Or start it at each login (Debian's packages ship no systemd unit for it)");
  }
  LogLine("Input backend: ydotool (Wayland/uinput)");
  return true;
}

void YdotoolBackend::Start(const BackendStart& start) {
  if (start.inProcess) LogLine("NOTE: in-process injection is for X11 only; running ydotool");
}

}  // namespace orvanta
