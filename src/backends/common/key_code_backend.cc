#include "backends/common/key_code_backend.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "backends/common/keymap.h"
#include "base/utf8_text.h"

namespace orvanta {
namespace {

// The modifiers in the order they are pressed (released in reverse): the
// left keys.
struct Modifier {
  const char* entry;  // name in the message's modifiers map
  EvdevCode code;
};
constexpr Modifier kModifiers[] = {
    {"ctrl", KEY_LEFTCTRL},
    {"shift", KEY_LEFTSHIFT},
    {"alt", KEY_LEFTALT},
    {"meta", KEY_LEFTMETA},
};

// The keys that shift a level as the browser presses them: both Shifts and
// AltGr (the right Alt).
constexpr EvdevCode kLevelKeys[] = {KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_RIGHTALT};

// The session's record of held keys names them in decimal.
std::vector<std::string> Names(const std::vector<EvdevCode>& codes) {
  std::vector<std::string> names;
  names.reserve(codes.size());
  for (EvdevCode code : codes) names.push_back(EvdevCodeName(code));
  return names;
}

// The browser key a message is about: its code, or its key value without one.
std::string_view BrowserKey(const KeyMessage& msg) { return msg.code.empty() ? msg.key : msg.code; }

}  // namespace

KeyCodeBackend::Stroke KeyCodeBackend::strokeFor(const KeyMessage& msg) const {
  Stroke stroke;
  const bool shortcut = msg.Held("ctrl") || msg.Held("alt") || msg.Held("meta");
  // With a keymap a character's own level decides Shift; the US tables take
  // it from the message.
  const bool character = IsCharacterKey(msg.key);
  for (const Modifier& modifier : kModifiers) {
    if (!msg.Held(modifier.entry)) continue;
    if (character && layout_ != nullptr && std::string_view(modifier.entry) == "shift") continue;
    stroke.held.push_back(modifier.code);
  }
  if (!character) {
    stroke.key = NamedKeyEvdevCode(msg.code);
    return stroke;
  }
  if (layout_ != nullptr) {
    const char32_t c = DecodeUtf8(msg.key, 0).codePoint;
    const std::optional<KeyStroke> found = shortcut ? layout_->FindForShortcut(c) : layout_->Find(c);
    if (found) {
      stroke.key = found->code;
      stroke.level = found->modifiers;
      stroke.exactLevel = true;
      return stroke;
    }
  }
  // A shortcut on a letter no layout bears (Ctrl+Z on Russian alone) takes
  // the US key, as the key tables do without a keymap.
  if (layout_ == nullptr || shortcut) {
    stroke.key = keyToEvdevCode(msg.key, msg.code);
    if (layout_ != nullptr && msg.Held("shift")) stroke.level.push_back(KEY_LEFTSHIFT);
  }
  if (stroke.key == kNoKey && !shortcut) stroke.text = true;
  return stroke;
}

int KeyCodeBackend::tap(const Stroke& stroke, const HeldKeys& held) {
  int runs = 0;
  std::vector<EvdevCode> lifted;
  if (stroke.exactLevel) {
    for (EvdevCode key : kLevelKeys) {
      if (!held.IsHeld(EvdevCodeName(key)) ||
          std::find(stroke.level.begin(), stroke.level.end(), key) != stroke.level.end()) {
        continue;
      }
      keyCode(key, false);
      lifted.push_back(key);
      ++runs;
    }
  }
  std::vector<EvdevCode> pressed;
  for (EvdevCode level : stroke.level) {
    if (held.IsHeld(EvdevCodeName(level))) continue;  // the browser's own Shift or AltGr
    keyCode(level, true);
    pressed.push_back(level);
    ++runs;
  }
  keyCode(stroke.key, true);
  keyCode(stroke.key, false);
  runs += 2;
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    keyCode(*it, false);
    ++runs;
  }
  for (EvdevCode key : lifted) {
    keyCode(key, true);
    ++runs;
  }
  return runs;
}

int KeyCodeBackend::Key(const KeyMessage& msg, HeldKeys& held) {
  if (IsDeadKey(msg.key)) return 0;  // the next key brings the character
  const std::string_view id = BrowserKey(msg);

  // A bare modifier is its own key, held from its keydown; its key-up lets
  // go of that modifier on either side, whatever else held it.
  const EvdevCode bare = BareModifierEvdevCode(msg.key, msg.code);
  if (bare != kNoKey) {
    int runs = 0;
    if (msg.action == KeyAction::kDown) {
      for (const std::string& key : held.Press(id, {EvdevCodeName(bare)})) {
        keyCode(EvdevCodeOfName(key), true);
        ++runs;
      }
    } else if (msg.action == KeyAction::kUp) {
      for (EvdevCode side : BareModifierEvdevCodes(msg.key)) {
        if (!held.Drop(EvdevCodeName(side))) continue;
        keyCode(side, false);
        ++runs;
      }
      held.Release(id);  // holds nothing now
    }
    return runs;
  }

  const Stroke stroke = strokeFor(msg);
  if (stroke.text) {
    // A character no key bears: typed as text on each keydown.
    if (msg.action != KeyAction::kDown) return 0;
    Type(std::string(msg.key));
    return 1;
  }
  if (stroke.key == kNoKey) {
    LogUnknownKey(msg);
    return 0;
  }
  int runs = 0;
  if (msg.action == KeyAction::kDown) {
    // A keydown of a key already down is the page's repeat: the key once
    // more, the modifiers still held.
    for (const std::string& key : held.Press(id, Names(stroke.held))) {
      keyCode(EvdevCodeOfName(key), true);
      ++runs;
    }
    runs += tap(stroke, held);
  } else if (msg.action == KeyAction::kUp) {
    if (held.IsDown(id)) {
      std::vector<std::string> released = held.Release(id);
      for (auto it = released.rbegin(); it != released.rend(); ++it) {
        keyCode(EvdevCodeOfName(*it), false);
        ++runs;
      }
      return runs;
    }
    // A key-up this session pressed nothing for: the key and the modifiers
    // it names, unless another key holds them.
    keyCode(stroke.key, false);
    ++runs;
    for (auto it = stroke.held.rbegin(); it != stroke.held.rend(); ++it) {
      if (held.IsHeld(EvdevCodeName(*it))) continue;
      keyCode(*it, false);
      ++runs;
    }
  }
  return runs;
}

void KeyCodeBackend::ReleaseKeys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) keyCode(EvdevCodeOfName(key), false);
}

}  // namespace orvanta
