// Key messages: the Ctrl+Alt+Del request, key presses and releases with the
// modifiers the message reports as held, and the session's record of what
// they left pressed (see input/held_keys.h).
#include <charconv>
#include <string>
#include <string_view>

#include "base/log.h"
#include "input/input_handler.h"
#include "input/keymap.h"
#include "base/utf8_text.h"
#include "tools/xdotool.h"
#include "tools/ydotool.h"

namespace orvanta {
namespace {

// The modifiers in the order they enter an xdotool combination and in which
// ydotool presses them (it releases them in reverse).
struct Modifier {
  const char* entry;   // name in the message's modifiers map
  const char* prefix;  // xdotool, in a combination
  const char* name;    // xdotool, alone
  const char* code;    // ydotool: the left key, pressed for a held modifier
  const char* right;   // ydotool: the right key
};
constexpr Modifier kModifiers[] = {
    {"ctrl", "ctrl+", "ctrl", "29", "97"},
    {"shift", "shift+", "shift", "42", "54"},
    {"alt", "alt+", "alt", "56", "100"},
    {"meta", "super+", "super", "125", "126"},
};

constexpr uint32_t kDefaultTypeDelayUs = 12000;

// The modifier a bare modifier key value ("Control", "AltGraph", ...)
// stands for; null for every other key value.
const Modifier* BareModifierOf(std::string_view key) {
  const std::string_view entry = bareModifier(key);
  for (const Modifier& modifier : kModifiers) {
    if (entry == modifier.entry) return &modifier;
  }
  return nullptr;
}

// Key and code come from the page: escaped so they cannot split the line.
void LogUnknownKey(const InputMessage& msg) {
  LogLine("Unknown key: " + BrowserTextForLog(msg.Key) + " (code: " + BrowserTextForLog(msg.Code) + ")");
}

}  // namespace

void InputHandler::HandleKey(InputMessage msg, HeldKeys& held) {
  const InputBackend used = backend;
  if (used == backendNone) return;
  if (msg.Action == "special" && msg.Key == "ctrl_alt_del") {
    LogLine("Ctrl+Alt+Del not applicable on Linux");
    return;
  }
  // The virtual keyboard takes the key codes ydotool would get.
  int runs = used == backendXdotool ? handleKeyXdotool(msg, held) : handleKeyYdotool(msg, held, used);
  if (runs > 0) keyCount.fetch_add(1, std::memory_order_relaxed);
}

void InputHandler::ReleaseHeldKeys(HeldKeys& held) {
  const std::vector<std::string> keys = held.TakeAll();
  const InputBackend used = backend;
  if (keys.empty() || used == backendNone) return;
  std::string names;
  for (const std::string& key : keys) names += (names.empty() ? "" : ", ") + key;
  LogLine("Releasing keys held at session end: " + EscapeForLog(names));
  if (used == backendXdotool) {
    // One run: xdotool releases every key of a combination.
    std::string combo;
    for (const std::string& key : keys) combo += (combo.empty() ? "" : "+") + key;
    injectXdotool(xdotool::KeyUp(combo), [&](Injector& i) { return i.KeyUp(combo); });
    return;
  }
  for (const std::string& key : keys) injectKeyCode(key, false, used);
}

int InputHandler::handleKeyXdotool(const InputMessage& msg, HeldKeys& held) {
  const std::string name = keyToXdotool(msg.Key, msg.Code);
  const bool ctrl_or_meta = msg.Held("ctrl") || msg.Held("meta");

  if (name.empty() && !ctrl_or_meta && Utf8CharacterCount(msg.Key) == 1) {
    // A single character without a key name (every one-byte value has one,
    // so this is a character outside ASCII): typed on the press only.
    if (msg.Action != "down") return 0;
    // xdotool's own pace for "type" without "--delay": 12 ms per character.
    injectXdotool(xdotool::TypeCharacter(msg.Key),
                  [&](Injector& i) { return i.Type(msg.Key, kDefaultTypeDelayUs); });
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
    if (msg.Action != "up" || !held.IsHeld(bare->name)) return 0;
    held.Release(bare->name);
    injectXdotool(xdotool::KeyUp(bare->name), [&](Injector& i) { return i.KeyUp(bare->name); });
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
  if (msg.Action == "down") {
    held.Press(modifiers, name, msg.Code);
    injectXdotool(xdotool::KeyDown(combo), [&](Injector& i) { return i.KeyDown(combo); });
    return 1;
  }
  if (msg.Action == "up") {
    for (const std::string& modifier : modifiers) held.Release(modifier);
    held.Release(name, msg.Code);
    injectXdotool(xdotool::KeyUp(combo), [&](Injector& i) { return i.KeyUp(combo); });
    return 1;
  }
  return 0;
}

void InputHandler::injectKeyCode(const std::string& code, bool pressed, InputBackend used) {
  if (used == backendWaylandVirtual || used == backendDesktopPortal) {
    uint32_t number = 0;  // the codes come from the key tables: decimal digits
    std::from_chars(code.data(), code.data() + code.size(), number);
    injectVirtual(virtual_input_->Key(number, pressed));
  } else {
    inject("ydotool", ydotool::Key(code, pressed));
  }
}

int InputHandler::handleKeyYdotool(const InputMessage& msg, HeldKeys& held, InputBackend used) {
  const std::string code = keyToEvdevCode(msg.Key, msg.Code);
  if (code.empty()) {
    LogUnknownKey(msg);
    return 0;
  }
  // A bare modifier key, unless its code named another key.
  const Modifier* bare = BareModifierOf(msg.Key);
  if (bare != nullptr && code != bare->code && code != bare->right) bare = nullptr;

  int runs = 0;
  if (bare != nullptr && msg.Action == "up") {
    // Lets go of the modifier on either side, wherever it was pressed.
    for (const char* side : {bare->right, bare->code}) {
      if (!held.IsHeld(side)) continue;
      held.Release(side);
      injectKeyCode(side, false, used);
      ++runs;
    }
    return runs;
  }
  if (msg.Action == "down") {
    std::vector<std::string> modifiers;
    for (const Modifier& modifier : kModifiers) {
      // A bare modifier is its own modifier: pressed once, as itself.
      if (!msg.Held(modifier.entry) || &modifier == bare) continue;
      injectKeyCode(modifier.code, true, used);
      modifiers.emplace_back(modifier.code);
      ++runs;
    }
    held.Press(modifiers, code, msg.Code);
    injectKeyCode(code, true, used);
    ++runs;
  } else if (msg.Action == "up") {
    held.Release(code, msg.Code);
    injectKeyCode(code, false, used);
    ++runs;
    for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it) {
      if (!msg.Held(it->entry)) continue;
      held.Release(it->code);
      injectKeyCode(it->code, false, used);
      ++runs;
    }
  }
  return runs;
}

}  // namespace orvanta
