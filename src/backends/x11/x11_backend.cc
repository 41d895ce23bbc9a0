// Input through xdotool runs or libxdo, and the key combinations by xdotool
// key name.
#include "backends/x11/x11_backend.h"

#include "backends/common/keymap.h"
#include "base/log.h"
#include "base/utf8_text.h"
#include "tools/xdotool.h"

namespace orvanta {
namespace {

// The modifiers in the order they enter an xdotool combination.
struct Modifier {
  const char* entry;   // name in the message's modifiers map
  const char* prefix;  // in a combination
  const char* name;    // alone
};
constexpr Modifier kModifiers[] = {
    {"ctrl", "ctrl+", "ctrl"},
    {"shift", "shift+", "shift"},
    {"alt", "alt+", "alt"},
    {"meta", "super+", "super"},
};

// The modifier a bare modifier key value ("Control", "AltGraph", ...)
// stands for; null for every other key value.
const Modifier* BareModifierOf(std::string_view key) {
  const std::string_view entry = BareModifier(key);
  for (const Modifier& modifier : kModifiers) {
    if (entry == modifier.entry) return &modifier;
  }
  return nullptr;
}

// xdotool's own pace for "type" without "--delay": 12 ms per character.
constexpr uint32_t kDefaultTypeDelayUs = 12000;
// "--delay" "10": 10 ms per character.
constexpr uint32_t kTextDelayUs = 10000;

// The most of a tool's message that goes into the log.
constexpr size_t kMaxToolMessage = 200;

int X11Button(MouseButton button) {
  switch (button) {
    case MouseButton::kMiddle:
      return 2;
    case MouseButton::kRight:
      return 3;
    case MouseButton::kLeft:
      break;
  }
  return 1;
}

}  // namespace

bool X11Backend::Probe(DisplayServer server) {
  if (server != displayWayland) {
    if (!runner_.Find("xdotool")) {
      LogLine("WARNING: xdotool not found. Install with: sudo apt install xdotool");
      LogLine("Input injection will not work.");
      return false;
    }
    // Not test-run: under X11 the tool is taken to work.
    LogLine("Input backend: xdotool (X11)");
    return true;
  }
  // Without ydotool, xdotool still reaches X11 applications through XWayland
  // when an X server answers.
  if (!runner_.Find("xdotool") || !runner_.Run("xdotool", xdotool::GetMouseLocation(), kProbeTimeLimit).Ok()) {
    return false;
  }
  LogLine("Input backend: xdotool (via XWayland)");
  LogLine("NOTE: xdotool via XWayland only works for X11 applications.");
  LogLine(
      "  For full Wayland support: ydotool 1.0 or later (Debian 12's ydotool is 0.1, which does not work), or a "
      "compositor with virtual keyboards (sway), or GNOME's or KDE's remote desktop");
  return true;
}

void X11Backend::Move(int64_t x, int64_t y, ScreenSize) { move(x, y); }
void X11Backend::ButtonDown(MouseButton button) { buttonDown(X11Button(button)); }
void X11Backend::ButtonUp(MouseButton button) { buttonUp(X11Button(button)); }
void X11Backend::Wheel(bool down, int64_t steps) { wheel(down, steps); }
void X11Backend::DoubleClick(MouseButton button) { doubleClick(X11Button(button)); }

namespace {

std::string Combination(const std::vector<std::string>& keys) {
  std::string combo;
  for (const std::string& key : keys) combo += (combo.empty() ? "" : "+") + key;
  return combo;
}

}  // namespace

int X11Backend::Key(const KeyMessage& msg, HeldKeys& held) {
  if (IsDeadKey(msg.key)) {
    // The next key brings the character.
    if (msg.action == KeyAction::kDown) held.NoteDeadKey();
    return 0;
  }
  const std::string name = keyToXdotool(msg.key, msg.code);
  const bool ctrl_or_meta = msg.Held("ctrl") || msg.Held("meta");
  // The browser key the message is about: its code, or its key value.
  const std::string_view id = msg.code.empty() ? std::string_view(msg.key) : std::string_view(msg.code);
  // What a dead key composed ("^", "ê") is often on no key of the layout
  // (German has only the dead circumflex): typed as text, on its press.
  const bool composed = msg.action == KeyAction::kDown && held.TakeDeadKey();
  if (composed && !ctrl_or_meta && IsCharacterKey(msg.key)) {
    typeCharacter(msg.key);
    return 1;
  }

  if (name.empty() && !ctrl_or_meta && Utf8CharacterCount(msg.key) == 1) {
    // A single character without a key name (every one-byte value has one,
    // so this is a character outside ASCII): typed on each press.
    if (msg.action != KeyAction::kDown) return 0;
    typeCharacter(msg.key);
    return 1;
  }
  if (name.empty()) {
    const Modifier* bare = BareModifierOf(msg.key);
    if (bare == nullptr) {
      LogUnknownKey(msg);
      return 0;
    }
    // A bare modifier presses nothing by itself; its release lets go of the
    // modifier that an earlier combination pressed and nothing released.
    if (msg.action != KeyAction::kUp || !held.Drop(bare->name)) return 0;
    keyUp(bare->name);
    return 1;
  }

  std::vector<std::string> keys;
  for (const Modifier& modifier : kModifiers) {
    if (msg.Held(modifier.entry)) keys.emplace_back(modifier.name);
  }
  keys.push_back(name);
  if (msg.action == KeyAction::kDown) {
    if (held.IsDown(id)) {
      // The page's repeat: the key once more, its modifiers still held.
      const std::vector<std::string> down = held.KeysOf(id);
      const std::string& key = down.empty() ? name : down.back();
      keyUp(key);
      keyDown(key);
      return 2;
    }
    const std::vector<std::string> pressed = held.Press(id, keys);
    if (pressed.empty()) return 0;
    keyDown(Combination(pressed));
    return 1;
  }
  if (msg.action == KeyAction::kUp) {
    std::vector<std::string> released;
    if (held.IsDown(id)) {
      released = held.Release(id);
    } else {
      // Pressed by nobody this session knows of: the key and the modifiers
      // the message names, unless another key holds them.
      for (const std::string& key : keys) {
        if (!held.IsHeld(key)) released.push_back(key);
      }
    }
    if (released.empty()) return 0;
    keyUp(Combination(released));
    return 1;
  }
  return 0;
}

void X11Backend::ReleaseKeys(const std::vector<std::string>& keys) { keyUp(Combination(keys)); }

void X11Backend::Type(const std::string& text) {
  for (const auto& args : xdotool::TypeText(text)) typePiece(args);
}

void X11Backend::Start(const BackendStart& start) {
  if (start.inProcess) {
    // Never destroyed: sessions may use it to the end.
    static XdoInjector& xdo = *new XdoInjector;
    in_process_ = std::make_unique<InProcessInjection>();
    if (in_process_->Start(xdo, start.logFd, start.screenSizeFound)) injector_ = &xdo;
  }
  // Set now, while no session runs: until the first page connects the
  // keyboard has nothing to restore and binds nothing. In the default mode
  // it also binds the characters of a text that no key carries before
  // xdotool types it.
  keyboard_start_ = new XtestKeyboard;
  keys_ = std::make_unique<X11Keys>(*keyboard_start_);
  if (injector_ == nullptr) SetKeylessCharacters(keyboard_start_);
}

void X11Backend::PageConnected() {
  if (in_process_ != nullptr) in_process_->PageConnected();
  if (keys_ != nullptr) keys_->PageConnected();
}

void X11Backend::Cleanup() {
  if (injector_ != nullptr) injector_->RestoreKeymap();
  if (keyboard_start_ != nullptr) keyboard_start_->Restore();
}

bool X11Backend::done(InjectResult result, bool* ok) {
  switch (result) {
    case InjectResult::kOk:
      *ok = true;
      return true;
    case InjectResult::kFailed:
      countFailure();
      *ok = false;
      return true;
    case InjectResult::kLost:
      break;
  }
  return false;
}

bool X11Backend::move(int64_t x, int64_t y) {
  bool ok = false;
  if (injector_ != nullptr && done(injector_->Move(x, y), &ok)) return ok;
  return run(xdotool::MouseMove(x, y));
}

bool X11Backend::buttonDown(int button) {
  bool ok = false;
  if (injector_ != nullptr && done(injector_->ButtonDown(button), &ok)) return ok;
  return run(xdotool::MouseDown(std::to_string(button)));
}

bool X11Backend::buttonUp(int button) {
  bool ok = false;
  if (injector_ != nullptr && done(injector_->ButtonUp(button), &ok)) return ok;
  return run(xdotool::MouseUp(std::to_string(button)));
}

bool X11Backend::wheel(bool down, int64_t steps) {
  if (injector_ != nullptr) {
    int64_t step = 0;
    for (; step < steps; ++step) {
      bool ok = false;
      if (!done(injector_->Wheel(down), &ok)) break;
      if (!ok) return false;  // a failed step ends the message, counted once
    }
    if (step == steps) return true;
  }
  return run(xdotool::WheelStep(down, steps));
}

bool X11Backend::doubleClick(int button) {
  bool ok = false;
  if (injector_ != nullptr && done(injector_->DoubleClick(button), &ok)) return ok;
  return run(xdotool::DoubleClick(std::to_string(button)));
}

bool X11Backend::keyDown(std::string_view combo) {
  bool ok = false;
  if (injector_ != nullptr && done(injector_->KeyDown(combo), &ok)) return ok;
  return run(xdotool::KeyDown(combo));
}

bool X11Backend::keyUp(std::string_view combo) {
  bool ok = false;
  if (injector_ != nullptr && done(injector_->KeyUp(combo), &ok)) return ok;
  return run(xdotool::KeyUp(combo));
}

bool X11Backend::typeCharacter(std::string_view character) {
  bool ok = false;
  if (injector_ != nullptr && done(injector_->Type(character, kDefaultTypeDelayUs), &ok)) return ok;
  return runType(xdotool::TypeCharacter(character));
}

bool X11Backend::typePiece(const std::vector<std::string>& args) {
  bool ok = false;
  if (injector_ != nullptr && done(injector_->Type(args.back(), kTextDelayUs), &ok)) return ok;
  return runType(args);
}

bool X11Backend::run(const std::vector<std::string>& args) {
  bool ok = runner_.Run("xdotool", args).Ok();
  if (!ok) countFailure();
  return ok;
}

bool X11Backend::runType(const std::vector<std::string>& args) {
  std::string said;
  if (keyboard_ != nullptr) keyboard_->BeginTyping(args.back());
  const RunResult result = runner_.CaptureCombinedWith(type_environment_, "xdotool", args, &said);
  if (keyboard_ != nullptr) keyboard_->EndTyping();
  if (result.Ok()) return true;
  countFailure();
  // Its first line says why ("Invalid multi-byte sequence encountered").
  said = said.substr(0, said.find('\n'));
  if (said.size() > kMaxToolMessage) said.resize(kMaxToolMessage);
  Logf("WARNING: xdotool type failed (%s)%s%s", result.Describe().c_str(), said.empty() ? "" : ": ",
       EscapeForLog(said).c_str());
  return false;
}

}  // namespace orvanta
