#include "input/key_code_backend.h"

#include <iterator>
#include <string_view>

#include "input/keymap.h"

namespace orvanta {
namespace {

// The modifiers in the order they are pressed (released in reverse).
struct Modifier {
  const char* entry;  // name in the message's modifiers map
  const char* code;   // the left key, pressed for a held modifier
  const char* right;  // the right key
};
constexpr Modifier kModifiers[] = {
    {"ctrl", "29", "97"},
    {"shift", "42", "54"},
    {"alt", "56", "100"},
    {"meta", "125", "126"},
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

}  // namespace

int KeyCodeBackend::Key(const InputMessage& msg, HeldKeys& held) {
  const std::string code = keyToEvdevCode(msg.Key, msg.Code);
  if (code.empty()) {
    LogUnknownKey(msg);
    return 0;
  }
  // A bare modifier key, unless its code named another key.
  const Modifier* bare = BareModifierOf(msg.Key);
  if (bare != nullptr && code != bare->code && code != bare->right) bare = nullptr;

  int runs = 0;
  if (bare != nullptr && msg.verb == MessageVerb::kUp) {
    // Lets go of the modifier on either side, wherever it was pressed.
    for (const char* side : {bare->right, bare->code}) {
      if (!held.IsHeld(side)) continue;
      held.Release(side);
      keyCode(side, false);
      ++runs;
    }
    return runs;
  }
  if (msg.verb == MessageVerb::kDown) {
    std::vector<std::string> modifiers;
    for (const Modifier& modifier : kModifiers) {
      // A bare modifier is its own modifier: pressed once, as itself.
      if (!msg.Held(modifier.entry) || &modifier == bare) continue;
      keyCode(modifier.code, true);
      modifiers.emplace_back(modifier.code);
      ++runs;
    }
    held.Press(modifiers, code, msg.Code);
    keyCode(code, true);
    ++runs;
  } else if (msg.verb == MessageVerb::kUp) {
    held.Release(code, msg.Code);
    keyCode(code, false);
    ++runs;
    for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it) {
      if (!msg.Held(it->entry)) continue;
      held.Release(it->code);
      keyCode(it->code, false);
      ++runs;
    }
  }
  return runs;
}

void KeyCodeBackend::ReleaseKeys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) keyCode(key, false);
}

}  // namespace orvanta
