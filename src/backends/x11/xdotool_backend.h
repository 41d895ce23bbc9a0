// XdotoolBackend makes input by running xdotool: one run per operation, its
// argument vector built (tools/xdotool.h) where the run is made. Keys are
// pressed by xdotool key names, a key and its held modifiers as one
// combination ("ctrl+shift+a"), and recorded by those names. The X11 session
// and xdotool through XWayland both use it; InProcessX11Backend derives from
// it and replaces the runs by libxdo calls. Any thread (see backend.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backends/x11/xtest_keyboard.h"
#include "backends/common/backend.h"
#include "tools/runner.h"

namespace orvanta {

class XdotoolBackend : public InjectionBackend {
 public:
  // A failed run (did not start, or exited non-zero) advances `errors`.
  XdotoolBackend(CommandRunner& runner, std::atomic<uint64_t>& errors) : runner_(runner), errors_(errors) {}

  void Move(int64_t x, int64_t y, ScreenSize screen) override;
  void ButtonDown(MouseButton button) override;
  void ButtonUp(MouseButton button) override;
  // One run for every step (xdotool's own repeat).
  void Wheel(bool down, int64_t steps) override;
  void DoubleClick(MouseButton button) override;
  int Key(const KeyMessage& msg, HeldKeys& held) override;
  // One run: xdotool releases every key of a combination.
  void ReleaseKeys(const std::vector<std::string>& keys) override;
  void Type(const std::string& text) override;

  // The changes every "type" run makes to the environment it inherits (a
  // UTF-8 LC_CTYPE when the helper's own locale is not UTF-8, or xdotool
  // stops at the first character outside ASCII). Set at start-up, before
  // any session begins.
  void SetTypeEnvironment(CommandRunner::EnvironmentChanges changes) { type_environment_ = std::move(changes); }
  // The helper's own X connection, which binds a text's characters that no
  // key carries before each "type" run. Set at start-up, before any session
  // begins; none: xdotool binds them itself, around each character.
  void SetKeylessCharacters(XtestKeyboard* keyboard) { keyboard_ = keyboard; }

 protected:
  // The operations, each one xdotool run; true when it succeeded. `button`
  // is the X11 button number: 1 left, 2 middle, 3 right.
  virtual bool move(int64_t x, int64_t y);
  virtual bool buttonDown(int button);
  virtual bool buttonUp(int button);
  virtual bool wheel(bool down, int64_t steps);
  virtual bool doubleClick(int button);
  virtual bool keyDown(std::string_view combo);
  virtual bool keyUp(std::string_view combo);
  // One character, at xdotool's own pace for "type" without "--delay"
  // (12 ms per character).
  virtual bool typeCharacter(std::string_view character);
  // One piece of a text (`args`, an xdotool::TypeText run), 10 ms per
  // character.
  virtual bool typePiece(const std::vector<std::string>& args);

  // A failed run or call: counted on the handler's error counter.
  void countFailure() { errors_.fetch_add(1, std::memory_order_relaxed); }

 private:
  bool run(const std::vector<std::string>& args);
  // A "type" run, in the type environment; a failure is logged with its
  // reason and xdotool's own message.
  bool runType(const std::vector<std::string>& args);

  CommandRunner& runner_;
  CommandRunner::EnvironmentChanges type_environment_;
  XtestKeyboard* keyboard_ = nullptr;
  std::atomic<uint64_t>& errors_;
};

}  // namespace orvanta
