#include "tools/ydotool.h"

namespace orvanta::ydotool {

Args MouseMove(int64_t x, int64_t y) {
  return {"mousemove", "--absolute", "-x", std::to_string(x), "-y", std::to_string(y)};
}

Args Click(std::string_view code) { return {"click", std::string(code)}; }

Args WheelStep(bool down) { return {"mousemove", "--wheel", "-y", down ? "-1" : "1"}; }

Args Key(std::string_view code, bool pressed) {
  std::string arg(code);
  arg += pressed ? ":1" : ":0";
  return {"key", std::move(arg)};
}

Args TypeCharacter(std::string_view character) { return {"type", std::string(character)}; }

}  // namespace orvanta::ydotool
