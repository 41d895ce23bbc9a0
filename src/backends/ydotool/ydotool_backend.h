// YdotoolBackend makes input by running ydotool (its daemon, ydotoold, on
// uinput): one run per operation, its argument vector built
// (tools/ydotool.h) where the run is made; keys by Linux code (see
// key_code_backend.h), text one character per run. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "backends/common/key_code_backend.h"
#include "tools/runner.h"

namespace orvanta {

class YdotoolBackend : public KeyCodeBackend {
 public:
  // A failed run (did not start, or exited non-zero) advances `errors`.
  YdotoolBackend(CommandRunner& runner, std::atomic<uint64_t>& errors) : runner_(runner), errors_(errors) {}

  void Move(int64_t x, int64_t y, ScreenSize screen) override;
  void ButtonDown(MouseButton button) override;
  void ButtonUp(MouseButton button) override;
  // One run per step: ydotool's wheel takes no repeat count.
  void Wheel(bool down, int64_t steps) override;
  // Two clicks, each a press and a release.
  void DoubleClick(MouseButton button) override;
  // One run per code point; a byte that begins no well-formed character is
  // typed as U+FFFD. A failing character does not stop the rest.
  void Type(const std::string& text) override;

 protected:
  void keyCode(const std::string& code, bool pressed) override;

 private:
  void run(const std::vector<std::string>& args);

  CommandRunner& runner_;
  std::atomic<uint64_t>& errors_;
};

}  // namespace orvanta
