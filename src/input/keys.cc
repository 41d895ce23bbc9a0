// Key messages: the Ctrl+Alt+Del request, and key presses and releases with
// the modifiers the message reports as held.
#include <charconv>
#include <string>
#include <string_view>

#include "base/log.h"
#include "input/input_handler.h"
#include "input/keymap.h"
#include "tools/utf8.h"
#include "tools/xdotool.h"
#include "tools/ydotool.h"

namespace orvanta {
namespace {

// The modifiers in the order they enter an xdotool combination and in which
// ydotool presses them (it releases them in reverse).
struct Modifier {
  const char* entry;   // name in the message's modifiers map
  const char* prefix;  // xdotool
  const char* code;    // ydotool: left Ctrl, Shift, Alt, Meta
};
constexpr Modifier kModifiers[] = {
    {"ctrl", "ctrl+", "29"},
    {"shift", "shift+", "42"},
    {"alt", "alt+", "56"},
    {"meta", "super+", "125"},
};

constexpr uint32_t kDefaultTypeDelayUs = 12000;

bool IsBareModifierName(std::string_view key) {
  return key == "Control" || key == "Shift" || key == "Alt" || key == "AltGraph" || key == "Meta";
}

// Key and code come from the page: escaped so they cannot split the line.
void LogUnknownKey(const InputMessage& msg) {
  LogLine("Unknown key: " + BrowserTextForLog(msg.Key) + " (code: " + BrowserTextForLog(msg.Code) + ")");
}

}  // namespace

void InputHandler::HandleKey(InputMessage msg) {
  if (backend == backendNone) return;
  if (msg.Action == "special" && msg.Key == "ctrl_alt_del") {
    LogLine("Ctrl+Alt+Del not applicable on Linux");
    return;
  }
  // The virtual keyboard takes the key codes ydotool would get.
  int runs = backend == backendXdotool ? handleKeyXdotool(msg) : handleKeyYdotool(msg);
  if (runs > 0) keyCount.fetch_add(1, std::memory_order_relaxed);
}

int InputHandler::handleKeyXdotool(const InputMessage& msg) {
  const std::string name = keyToXdotool(msg.Key, msg.Code);
  const bool held = msg.Held("ctrl") || msg.Held("meta");

  if (name.empty() && !held && Utf8CharacterCount(msg.Key) == 1) {
    // A single character without a key name (every one-byte value has one,
    // so this is a character outside ASCII): typed on the press only.
    if (msg.Action != "down") return 0;
    // xdotool's own pace for "type" without "--delay": 12 ms per character.
    injectXdotool(xdotool::TypeCharacter(msg.Key),
                  [&](Injector& i) { return i.Type(msg.Key, kDefaultTypeDelayUs); });
    return 1;
  }
  if (name.empty()) {
    if (!IsBareModifierName(msg.Key)) LogUnknownKey(msg);
    return 0;
  }

  std::string combo;
  for (const Modifier& modifier : kModifiers) {
    if (msg.Held(modifier.entry)) combo += modifier.prefix;
  }
  combo += name;
  if (msg.Action == "down") {
    injectXdotool(xdotool::KeyDown(combo), [&](Injector& i) { return i.KeyDown(combo); });
    return 1;
  }
  if (msg.Action == "up") {
    injectXdotool(xdotool::KeyUp(combo), [&](Injector& i) { return i.KeyUp(combo); });
    return 1;
  }
  return 0;
}

void InputHandler::injectKeyCode(const std::string& code, bool pressed) {
  if (backend == backendWaylandVirtual) {
    uint32_t number = 0;  // the codes come from the key tables: decimal digits
    std::from_chars(code.data(), code.data() + code.size(), number);
    injectVirtual(virtual_input_->Key(number, pressed));
  } else {
    inject("ydotool", ydotool::Key(code, pressed));
  }
}

int InputHandler::handleKeyYdotool(const InputMessage& msg) {
  const std::string code = keyToEvdevCode(msg.Key, msg.Code);
  if (code.empty()) {
    LogUnknownKey(msg);
    return 0;
  }
  int runs = 0;
  if (msg.Action == "down") {
    for (const Modifier& modifier : kModifiers) {
      if (!msg.Held(modifier.entry)) continue;
      injectKeyCode(modifier.code, true);
      ++runs;
    }
    injectKeyCode(code, true);
    ++runs;
  } else if (msg.Action == "up") {
    injectKeyCode(code, false);
    ++runs;
    for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it) {
      if (!msg.Held(it->entry)) continue;
      injectKeyCode(it->code, false);
      ++runs;
    }
  }
  return runs;
}

}  // namespace orvanta
