// Input through xdotool runs, and the key combinations by xdotool key name.
#include "input/xdotool_backend.h"

#include "base/log.h"
#include "base/utf8_text.h"
#include "input/keymap.h"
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
  const std::string_view entry = bareModifier(key);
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

int XdotoolBackend::Key(const InputMessage& msg, HeldKeys& held) {
  const std::string name = keyToXdotool(msg.Key, msg.Code);
  const bool ctrl_or_meta = msg.Held("ctrl") || msg.Held("meta");

  if (name.empty() && !ctrl_or_meta && Utf8CharacterCount(msg.Key) == 1) {
    // A single character without a key name (every one-byte value has one,
    // so this is a character outside ASCII): typed on the press only.
    if (msg.verb != MessageVerb::kDown) return 0;
    typeCharacter(msg.Key);
    return 1;
  }
  if (name.empty()) {
    const Modifier* bare = BareModifierOf(msg.Key);
    if (bare == nullptr) {
      LogUnknownKey(msg);
      return 0;
    }
    // A bare modifier presses nothing by itself; its release lets go of the
    // modifier that an earlier combination pressed and nothing released.
    if (msg.verb != MessageVerb::kUp || !held.IsHeld(bare->name)) return 0;
    held.Release(bare->name);
    keyUp(bare->name);
    return 1;
  }

  std::string combo;
  std::vector<std::string> modifiers;
  for (const Modifier& modifier : kModifiers) {
    if (!msg.Held(modifier.entry)) continue;
    combo += modifier.prefix;
    modifiers.emplace_back(modifier.name);
  }
  combo += name;
  if (msg.verb == MessageVerb::kDown) {
    held.Press(modifiers, name, msg.Code);
    keyDown(combo);
    return 1;
  }
  if (msg.verb == MessageVerb::kUp) {
    for (const std::string& modifier : modifiers) held.Release(modifier);
    held.Release(name, msg.Code);
    keyUp(combo);
    return 1;
  }
  return 0;
}

void XdotoolBackend::ReleaseKeys(const std::vector<std::string>& keys) {
  std::string combo;
  for (const std::string& key : keys) combo += (combo.empty() ? "" : "+") + key;
  keyUp(combo);
}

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
