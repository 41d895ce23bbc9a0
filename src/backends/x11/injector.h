// Injector makes X11 input in-process, each operation with the effect of the
// matching xdotool run (see tools/xdotool.h). The input handler uses one when
// start-up gave it one and runs xdotool otherwise. Implementations serialise
// their own calls, so any session thread may call at any time.
#pragma once

#include <cstdint>
#include <string_view>

#include "backends/common/operation_result.h"

namespace orvanta {

class Injector {
 public:
  virtual ~Injector() = default;

  // Pointer to x, y on screen 0.
  virtual InjectResult Move(int64_t x, int64_t y) = 0;
  // X11 button numbers: 1 left, 2 middle, 3 right.
  virtual InjectResult ButtonDown(int button) = 0;
  virtual InjectResult ButtonUp(int button) = 0;
  // One wheel step: a press and a release of button 5 (down) or 4 (up).
  virtual InjectResult Wheel(bool down) = 0;
  // Two clicks of `button`, 50 ms apart.
  virtual InjectResult DoubleClick(int button) = 0;
  // A combination such as "ctrl+shift+a", its keys pressed (released)
  // without pauses between them.
  virtual InjectResult KeyDown(std::string_view combo) = 0;
  virtual InjectResult KeyUp(std::string_view combo) = 0;
  // Types UTF-8 `text` with held modifiers cleared around it; `delay_us` is
  // the pause per character, as xdotool's "--delay" (in microseconds).
  virtual InjectResult Type(std::string_view text, uint32_t delay_us) = 0;
  // Undoes what the injector changed on the display for typing (see
  // XdoInjector); called once as the process ends. Does not wait for an
  // operation in progress: then nothing is undone.
  virtual void RestoreKeymap() {}
};

}  // namespace orvanta
