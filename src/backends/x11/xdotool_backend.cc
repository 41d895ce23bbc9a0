// Input through xdotool runs, and the key combinations by xdotool key name.
#include "backends/x11/xdotool_backend.h"

#include "base/log.h"
#include "base/utf8_text.h"
#include "backends/common/keymap.h"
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

// The most of a tool's message that goes into the log.
constexpr size_t kMaxToolMessage = 200;

int X11Button(MouseButton button) {
  switch (button) {
    case MouseButton::kMiddle: return 2;
    case MouseButton::kRight: return 3;
    case MouseButton::kLeft: break;
  }
  return 1;
}

}  // namespace

void XdotoolBackend::Move(int64_t x, int64_t y, ScreenSize) { move(x, y); }
void XdotoolBackend::ButtonDown(MouseButton button) { buttonDown(X11Button(button)); }
void XdotoolBackend::ButtonUp(MouseButton button) { buttonUp(X11Button(button)); }
void XdotoolBackend::Wheel(bool down, int64_t steps) { wheel(down, steps); }
void XdotoolBackend::DoubleClick(MouseButton button) { doubleClick(X11Button(button)); }

namespace {

std::string Combination(const std::vector<std::string>& keys) {
  std::string combo;
  for (const std::string& key : keys) combo += (combo.empty() ? "" : "+") + key;
  return combo;
}

}  // namespace

int XdotoolBackend::Key(const KeyMessage& msg, HeldKeys& held) {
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

void XdotoolBackend::ReleaseKeys(const std::vector<std::string>& keys) { keyUp(Combination(keys)); }

void XdotoolBackend::Type(const std::string& text) {
  for (const auto& args : xdotool::TypeText(text)) typePiece(args);
}

bool XdotoolBackend::move(int64_t x, int64_t y) { return run(xdotool::MouseMove(x, y)); }
bool XdotoolBackend::buttonDown(int button) { return run(xdotool::MouseDown(std::to_string(button))); }
bool XdotoolBackend::buttonUp(int button) { return run(xdotool::MouseUp(std::to_string(button))); }
bool XdotoolBackend::wheel(bool down, int64_t steps) { return run(xdotool::WheelStep(down, steps)); }
bool XdotoolBackend::doubleClick(int button) { return run(xdotool::DoubleClick(std::to_string(button))); }
bool XdotoolBackend::keyDown(std::string_view combo) { return run(xdotool::KeyDown(combo)); }
bool XdotoolBackend::keyUp(std::string_view combo) { return run(xdotool::KeyUp(combo)); }
bool XdotoolBackend::typeCharacter(std::string_view character) {
  return runType(xdotool::TypeCharacter(character));
}
bool XdotoolBackend::typePiece(const std::vector<std::string>& args) { return runType(args); }

bool XdotoolBackend::run(const std::vector<std::string>& args) {
  bool ok = runner_.Run("xdotool", args).ok();
  if (!ok) countFailure();
  return ok;
}

bool XdotoolBackend::runType(const std::vector<std::string>& args) {
  std::string said;
  if (keyboard_ != nullptr) keyboard_->BeginTyping(args.back());
  const RunResult result = runner_.CaptureCombinedWith(type_environment_, "xdotool", args, &said);
  if (keyboard_ != nullptr) keyboard_->EndTyping();
  if (result.ok()) return true;
  countFailure();
  // Its first line says why ("Invalid multi-byte sequence encountered").
  said = said.substr(0, said.find('\n'));
  if (said.size() > kMaxToolMessage) said.resize(kMaxToolMessage);
  Logf("WARNING: xdotool type failed (%s)%s%s", result.Describe().c_str(), said.empty() ? "" : ": ",
       EscapeForLog(said).c_str());
  return false;
}

}  // namespace orvanta
