#include "backends/ydotool/ydotool_backend.h"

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

ClickCodes ClickCodesFor(MouseButton button) {
  switch (button) {
    case MouseButton::kMiddle: return {"0x42", "0x82", "0xC2"};
    case MouseButton::kRight: return {"0x41", "0x81", "0xC1"};
    case MouseButton::kLeft: break;
  }
  return {"0x40", "0x80", "0xC0"};
}

}  // namespace

void YdotoolBackend::Move(int64_t x, int64_t y, ScreenSize) { run(ydotool::MouseMove(x, y)); }
void YdotoolBackend::ButtonDown(MouseButton button) { run(ydotool::Click(ClickCodesFor(button).press)); }
void YdotoolBackend::ButtonUp(MouseButton button) { run(ydotool::Click(ClickCodesFor(button).release)); }
void YdotoolBackend::Wheel(bool down, int64_t steps) {
  for (int64_t step = 0; step < steps; ++step) run(ydotool::WheelStep(down));
}

void YdotoolBackend::DoubleClick(MouseButton button) {
  run(ydotool::Click(ClickCodesFor(button).both));
  run(ydotool::Click(ClickCodesFor(button).both));
}

void YdotoolBackend::Type(const std::string& text) {
  for (const std::string& character : Utf8Characters(text)) run(ydotool::TypeCharacter(character));
}

void YdotoolBackend::keyCode(const std::string& code, bool pressed) { run(ydotool::Key(code, pressed)); }

void YdotoolBackend::run(const std::vector<std::string>& args) {
  if (!runner_.Run("ydotool", args).ok()) errors_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace orvanta
