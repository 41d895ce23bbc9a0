// Pointer messages: screen fractions to pixels (never below 0), then one to
// three tool runs.
#include <algorithm>
#include <cmath>
#include <limits>

#include "input/input_handler.h"
#include "tools/xdotool.h"
#include "tools/ydotool.h"

namespace orvanta {
namespace {

// `value` truncated toward zero. Beyond the 64-bit range it saturates to the
// nearest bound (a fraction such as 1e300 from the page gives the largest
// coordinate, not undefined behaviour); NaN gives 0.
int64_t TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it converts safely.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The tools' names for a browser button: 0 left, 1 middle, 2 right; any
// other number is the left button.
struct ButtonCodes {
  const char* xdotool;  // X11 button number
  int x11;              // the same, for in-process injection
  const char* press;    // ydotool click codes
  const char* release;
  const char* both;
  uint32_t evdev;       // virtual pointer
};

ButtonCodes ButtonFor(int64_t button) {
  switch (button) {
    case 1: return {"2", 2, "0x42", "0x82", "0xC2", kButtonMiddle};
    case 2: return {"3", 3, "0x41", "0x81", "0xC1", kButtonRight};
    default: return {"1", 1, "0x40", "0x80", "0xC0", kButtonLeft};
  }
}

// A page computes a small negative fraction for a pointer just left of or
// above the picture: such a coordinate becomes 0, the screen's edge, as it
// does in-process (xdotool would read "-1" as an option and not move at all).
int64_t PixelFor(int64_t size, double fraction) {
  return std::max<int64_t>(0, TruncateToInt64(static_cast<double>(size) * fraction));
}

// The steps of a "scroll" message: one unless the session merged several.
int64_t WheelSteps(const InputMessage& msg) { return std::max<int64_t>(1, msg.WheelSteps); }

}  // namespace

void InputHandler::HandleMouse(InputMessage msg) {
  const InputBackend used = backend;
  if (used == backendNone) return;
  const ScreenSize screen = CurrentScreenSize();  // the size now, also after a resize
  const int64_t x = PixelFor(screen.width, msg.X);
  const int64_t y = PixelFor(screen.height, msg.Y);
  int runs = 0;
  switch (used) {
    case backendXdotool: runs = handleMouseXdotool(x, y, msg); break;
    case backendYdotool: runs = handleMouseYdotool(x, y, msg); break;
    case backendWaylandVirtual:
    case backendDesktopPortal: runs = handleMouseVirtual(x, y, screen, msg); break;
    default: break;
  }
  // A merged scroll counts as the messages it stands for.
  const uint64_t messages = msg.Action == "scroll" ? static_cast<uint64_t>(WheelSteps(msg)) : 1;
  if (runs > 0) mouseCount.fetch_add(messages, std::memory_order_relaxed);
}

int InputHandler::handleMouseXdotool(int64_t x, int64_t y, const InputMessage& msg) {
  const ButtonCodes codes = ButtonFor(msg.Button);
  const char* button = codes.xdotool;
  const int number = codes.x11;
  const std::string& action = msg.Action;
  auto move = [&] { injectXdotool(xdotool::MouseMove(x, y), [&](Injector& i) { return i.Move(x, y); }); };
  if (action == "move") {
    move();
    return 1;
  }
  if (action == "down") {
    move();
    injectXdotool(xdotool::MouseDown(button), [&](Injector& i) { return i.ButtonDown(number); });
    return 2;
  }
  if (action == "up") {
    injectXdotool(xdotool::MouseUp(button), [&](Injector& i) { return i.ButtonUp(number); });
    return 1;
  }
  if (action == "scroll") {
    const bool down = msg.DeltaY > 0;
    const int64_t steps = WheelSteps(msg);
    move();
    injectXdotool(xdotool::WheelStep(down, steps), [&](Injector& i) {
      InjectResult r = InjectResult::kOk;
      for (int64_t step = 0; step < steps && r == InjectResult::kOk; ++step) r = i.Wheel(down);
      return r;
    });
    return 2;
  }
  if (action == "dblclick") {
    move();
    injectXdotool(xdotool::DoubleClick(button), [&](Injector& i) { return i.DoubleClick(number); });
    return 2;
  }
  return 0;
}

int InputHandler::handleMouseYdotool(int64_t x, int64_t y, const InputMessage& msg) {
  const ButtonCodes button = ButtonFor(msg.Button);
  const std::string& action = msg.Action;
  if (action == "move") {
    inject("ydotool", ydotool::MouseMove(x, y));
    return 1;
  }
  if (action == "down") {
    inject("ydotool", ydotool::MouseMove(x, y));
    inject("ydotool", ydotool::Click(button.press));
    return 2;
  }
  if (action == "up") {
    inject("ydotool", ydotool::Click(button.release));
    return 1;
  }
  if (action == "scroll") {
    // One run per step: ydotool's wheel takes no repeat count here.
    const int64_t steps = WheelSteps(msg);
    inject("ydotool", ydotool::MouseMove(x, y));
    for (int64_t step = 0; step < steps; ++step) inject("ydotool", ydotool::WheelStep(msg.DeltaY > 0));
    return 2;
  }
  if (action == "dblclick") {
    inject("ydotool", ydotool::MouseMove(x, y));
    inject("ydotool", ydotool::Click(button.both));
    inject("ydotool", ydotool::Click(button.both));
    return 3;
  }
  return 0;
}

// The ydotool runs' effects, one device operation each: a double click is a
// press and a release twice.
int InputHandler::handleMouseVirtual(int64_t x, int64_t y, ScreenSize screen, const InputMessage& msg) {
  VirtualInput& device = *virtual_input_;
  const uint32_t button = ButtonFor(msg.Button).evdev;
  const std::string& action = msg.Action;
  auto move = [&] { injectVirtual(device.Move(x, y, screen.width, screen.height)); };
  if (action == "move") {
    move();
    return 1;
  }
  if (action == "down") {
    move();
    injectVirtual(device.Button(button, true));
    return 2;
  }
  if (action == "up") {
    injectVirtual(device.Button(button, false));
    return 1;
  }
  if (action == "scroll") {
    const int64_t steps = WheelSteps(msg);
    move();
    for (int64_t step = 0; step < steps; ++step) {
      if (!injectVirtual(device.Wheel(msg.DeltaY > 0))) break;
    }
    return 2;
  }
  if (action == "dblclick") {
    move();
    for (int click = 0; click < 2; ++click) {
      injectVirtual(device.Button(button, true));
      injectVirtual(device.Button(button, false));
    }
    return 5;
  }
  return 0;
}

}  // namespace orvanta
