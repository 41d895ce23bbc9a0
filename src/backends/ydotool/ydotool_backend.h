// YdotoolBackend makes input by running ydotool (its daemon, ydotoold, on
// uinput): one run per operation, its argument vector built
// (tools/ydotool.h) where the run is made; keys by Linux code (see
// key_code_backend.h), text one character per run. Thread rule: see
// backends/common/backend.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/common/key_code_backend.h"
#include "tools/runner.h"

namespace orvanta {

class YdotoolBackend : public KeyCodeBackend {
 public:
  // A failed run (did not start, or exited non-zero) advances `errors`.
  // `compositor`, when there is one, is the virtual-devices backend probed
  // before it: the output layout it read stands for the screen.
  YdotoolBackend(CommandRunner& runner, std::atomic<uint64_t>& errors, const InjectionBackend* compositor = nullptr)
      : runner_(runner), errors_(errors), compositor_(compositor) {}

  InputBackend Kind() const override { return backendYdotool; }
  // Listed twice on Wayland. The first probe takes it only with its daemon
  // running; the second (after the desktop portal) takes it without, with a
  // warning. ydotool 0.1 would take every run of ours, do something else,
  // and exit 0 (a release of Ctrl types "2"): it counts as missing.
  bool Probe(DisplayServer server) override;
  // The desktop's keymap only when the compositor told one: without, the
  // US tables decide for ydotool's device.
  void UseKeymap(const std::shared_ptr<const LayoutKeys>& keymap, bool told) override {
    if (told) SetLayout(keymap);
  }
  // The compositor's output layout (xdg-output's logical boxes), also when
  // it offers no virtual devices; nothing when it told none, and the
  // handler asks the display tools.
  std::optional<ScreenSize> Geometry() const override {
    return compositor_ == nullptr ? std::nullopt : compositor_->Geometry();
  }
  // In-process injection is for X11: a note.
  void Start(const BackendStart& start) override;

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
  void keyCode(EvdevCode code, bool pressed) override;

 private:
  void run(const std::vector<std::string>& args);
  // False, with a warning, when the ydotool on PATH is version 0.1.
  bool speaksOurCommandLine();

  CommandRunner& runner_;
  std::atomic<uint64_t>& errors_;
  const InjectionBackend* compositor_;
  bool probed_ = false;  // the first probe has run
  bool usable_ = false;  // on PATH and not version 0.1
};

}  // namespace orvanta
