// X11Backend is the X11 route. It makes input by running xdotool: one run
// per operation, its argument vector built (tools/xdotool.h) where the run is
// made; or, with in-process injection (--in-process, or an injector given at
// construction), the same operations through an Injector (libxdo,
// backends/x11/xdo_injector.h), each with the effect of the xdotool run it
// replaces. An operation the injector answers kLost for (the display is gone)
// is that xdotool run instead, and so is every later one the injector refuses
// the same way. Keys are pressed by xdotool key names, a key and its held
// modifiers as one combination ("ctrl+shift+a"), and recorded by those names.
// It serves the X11 session, and a Wayland one through XWayland when an X
// server answers. Once chosen it also owns the XTEST keyboard its keys come
// through (x11_keys.h).
// Thread rule: see backends/common/backend.h; the injector serialises its
// calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backends/common/backend.h"
#include "backends/x11/in_process_injection.h"
#include "backends/x11/injector.h"
#include "backends/x11/x11_keys.h"
#include "backends/x11/xtest_keyboard.h"
#include "tools/runner.h"

namespace orvanta {

class X11Backend : public InjectionBackend {
 public:
  // A failed run (did not start, or exited non-zero) or call advances
  // `errors`. `injector`, when given, is used from the start (tests);
  // otherwise Start opens libxdo when the command line asks for it.
  X11Backend(CommandRunner& runner, std::atomic<uint64_t>& errors, Injector* injector = nullptr)
      : runner_(runner), errors_(errors), injector_(injector) {}

  InputBackend Kind() const override { return backendXdotool; }
  // X11 (or a desktop of unknown kind): xdotool is on PATH, taken to work.
  // Wayland: xdotool also reaches the pointer through XWayland.
  bool Probe(DisplayServer server) override;
  // In-process injection when asked for, then the XTEST keyboard.
  void Start(const BackendStart& start) override;
  void PageConnected() override;
  // Undoes the keymap changes of in-process typing and puts the XTEST
  // keyboard's repeat back.
  void Cleanup() override;

  void Move(int64_t x, int64_t y, ScreenSize screen) override;
  void ButtonDown(MouseButton button) override;
  void ButtonUp(MouseButton button) override;
  // One run for every step (xdotool's own repeat), or one call per step.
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

 private:
  // The operations, each one injector call or xdotool run; true when it
  // succeeded. `button` is the X11 button number: 1 left, 2 middle, 3 right.
  bool move(int64_t x, int64_t y);
  bool buttonDown(int button);
  bool buttonUp(int button);
  // One call per step; once a step meets the lost display, one xdotool run
  // makes every step of the message.
  bool wheel(bool down, int64_t steps);
  bool doubleClick(int button);
  bool keyDown(std::string_view combo);
  bool keyUp(std::string_view combo);
  // One character, at xdotool's own pace for "type" without "--delay"
  // (12 ms per character).
  bool typeCharacter(std::string_view character);
  // One piece of a text (`args`, an xdotool::TypeText run), 10 ms per
  // character; the piece is the run's last argument, after any "--".
  bool typePiece(const std::vector<std::string>& args);
  // A failed run or call: counted on the handler's error counter.
  void countFailure() { errors_.fetch_add(1, std::memory_order_relaxed); }
  // An injector call's answer: kOk true; kFailed one failed run; kLost
  // false, and the caller runs xdotool.
  bool done(InjectResult result, bool* ok);

  bool run(const std::vector<std::string>& args);
  // A "type" run, in the type environment; a failure is logged with its
  // reason and xdotool's own message.
  bool runType(const std::vector<std::string>& args);

  CommandRunner& runner_;
  CommandRunner::EnvironmentChanges type_environment_;
  XtestKeyboard* keyboard_ = nullptr;
  std::atomic<uint64_t>& errors_;
  Injector* injector_;  // null: xdotool runs; set before any session begins
  std::unique_ptr<InProcessInjection> in_process_;
  XtestKeyboard* keyboard_start_ = nullptr;  // made by Start, never destroyed
  std::unique_ptr<X11Keys> keys_;
};

}  // namespace orvanta
