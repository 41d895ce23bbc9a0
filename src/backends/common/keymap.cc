#include "backends/common/keymap.h"

#include <linux/input-event-codes.h>

#include "base/utf8_text.h"

namespace orvanta {
namespace {

struct NamedKey {
  std::string_view code;
  std::string_view xdotool;
  EvdevCode evdev;
};

// Browser key codes with a fixed meaning. F11 and F12 sit at 87 and 88 in
// the kernel's numbering, not after F10.
constexpr NamedKey kNamedKeys[] = {
    {"F1", "F1", KEY_F1},
    {"F2", "F2", KEY_F2},
    {"F3", "F3", KEY_F3},
    {"F4", "F4", KEY_F4},
    {"F5", "F5", KEY_F5},
    {"F6", "F6", KEY_F6},
    {"F7", "F7", KEY_F7},
    {"F8", "F8", KEY_F8},
    {"F9", "F9", KEY_F9},
    {"F10", "F10", KEY_F10},
    {"F11", "F11", KEY_F11},
    {"F12", "F12", KEY_F12},
    {"Escape", "Escape", KEY_ESC},
    {"Tab", "Tab", KEY_TAB},
    {"CapsLock", "Caps_Lock", KEY_CAPSLOCK},
    {"Backspace", "BackSpace", KEY_BACKSPACE},
    {"Enter", "Return", KEY_ENTER},
    {"Space", "space", KEY_SPACE},
    {"Insert", "Insert", KEY_INSERT},
    {"Delete", "Delete", KEY_DELETE},
    {"Home", "Home", KEY_HOME},
    {"End", "End", KEY_END},
    {"PageUp", "Prior", KEY_PAGEUP},
    {"PageDown", "Next", KEY_PAGEDOWN},
    {"ArrowUp", "Up", KEY_UP},
    {"ArrowDown", "Down", KEY_DOWN},
    {"ArrowLeft", "Left", KEY_LEFT},
    {"ArrowRight", "Right", KEY_RIGHT},
    {"PrintScreen", "Print", KEY_SYSRQ},
};

const NamedKey* FindNamedKey(std::string_view code) {
  for (const NamedKey& row : kNamedKeys) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Key codes of the digit row, "0" to "9".
constexpr EvdevCode kDigitCodes[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};

// Key codes of the letters "A" to "Z" on a US keyboard.
constexpr EvdevCode kLetterCodes[] = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
};

// The printable ASCII characters that are neither letters nor digits, with
// their X keysym names (xdotool takes only names: "!" is no key to it) and
// the Linux code of the US key that bears them (Shift, when the character
// needs it, comes from the browser's own modifiers).
struct Punctuation {
  char character;
  std::string_view xdotool;
  EvdevCode evdev;
};
constexpr Punctuation kPunctuation[] = {
    {' ', "space", KEY_SPACE},
    {'!', "exclam", KEY_1},
    {'"', "quotedbl", KEY_APOSTROPHE},
    {'#', "numbersign", KEY_3},
    {'$', "dollar", KEY_4},
    {'%', "percent", KEY_5},
    {'&', "ampersand", KEY_7},
    {'\'', "apostrophe", KEY_APOSTROPHE},
    {'(', "parenleft", KEY_9},
    {')', "parenright", KEY_0},
    {'*', "asterisk", KEY_8},
    {'+', "plus", KEY_EQUAL},
    {',', "comma", KEY_COMMA},
    {'-', "minus", KEY_MINUS},
    {'.', "period", KEY_DOT},
    {'/', "slash", KEY_SLASH},
    {':', "colon", KEY_SEMICOLON},
    {';', "semicolon", KEY_SEMICOLON},
    {'<', "less", KEY_COMMA},
    {'=', "equal", KEY_EQUAL},
    {'>', "greater", KEY_DOT},
    {'?', "question", KEY_SLASH},
    {'@', "at", KEY_2},
    {'[', "bracketleft", KEY_LEFTBRACE},
    {'\\', "backslash", KEY_BACKSLASH},
    {']', "bracketright", KEY_RIGHTBRACE},
    {'^', "asciicircum", KEY_6},
    {'_', "underscore", KEY_MINUS},
    {'`', "grave", KEY_GRAVE},
    {'{', "braceleft", KEY_LEFTBRACE},
    {'|', "bar", KEY_BACKSLASH},
    {'}', "braceright", KEY_RIGHTBRACE},
    {'~', "asciitilde", KEY_GRAVE},
};

const Punctuation* FindPunctuation(std::string_view key) {
  if (key.size() != 1) return nullptr;
  for (const Punctuation& row : kPunctuation) {
    if (row.character == key[0]) return &row;
  }
  return nullptr;
}

// The bare modifier keys: the browser's key value, the modifier it is, and
// the codes of its left and right keys (the code names which one).
struct BareModifierRow {
  std::string_view key;
  std::string_view modifier;
  std::string_view rightCode;  // the browser's code of the right-hand key
  EvdevCode left;
  EvdevCode right;
};
constexpr BareModifierRow kBareModifiers[] = {
    {"Control", "ctrl", "ControlRight", KEY_LEFTCTRL, KEY_RIGHTCTRL},
    {"Shift", "shift", "ShiftRight", KEY_LEFTSHIFT, KEY_RIGHTSHIFT},
    {"Alt", "alt", "AltRight", KEY_LEFTALT, KEY_RIGHTALT},
    {"AltGraph", "alt", "AltRight", KEY_RIGHTALT, KEY_RIGHTALT},
    {"Meta", "meta", "MetaRight", KEY_LEFTMETA, KEY_RIGHTMETA},
};

const BareModifierRow* FindBareModifier(std::string_view key) {
  for (const BareModifierRow& row : kBareModifiers) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

}  // namespace

bool IsCharacterKey(std::string_view key) {
  if (key.empty() || Utf8SequenceLength(key) != key.size()) return false;
  const char32_t c = DecodeUtf8(key, 0).codePoint;
  return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0);  // not a control character
}

std::string keyToXdotool(std::string_view key, std::string_view code) {
  if (IsCharacterKey(key)) {
    if (const Punctuation* row = FindPunctuation(key)) return std::string(row->xdotool);
    if (key.size() == 1) return std::string(key);
    return {};  // outside ASCII: no key name
  }
  if (const NamedKey* row = FindNamedKey(code)) return std::string(row->xdotool);
  if (key.size() == 1) return std::string(key);
  return {};
}

std::string_view BareModifier(std::string_view key) {
  const BareModifierRow* row = FindBareModifier(key);
  return row ? row->modifier : std::string_view();
}

EvdevCode NamedKeyEvdevCode(std::string_view code) {
  const NamedKey* row = FindNamedKey(code);
  return row ? row->evdev : kNoKey;
}

EvdevCode BareModifierEvdevCode(std::string_view key, std::string_view code) {
  const BareModifierRow* row = FindBareModifier(key);
  if (row == nullptr) return kNoKey;
  return code == row->rightCode ? row->right : row->left;
}

std::vector<EvdevCode> BareModifierEvdevCodes(std::string_view key) {
  const BareModifierRow* row = FindBareModifier(key);
  if (row == nullptr) return {};
  if (row->right == row->left) return {row->left};
  return {row->right, row->left};
}

EvdevCode keyToEvdevCode(std::string_view key, std::string_view code) {
  if (IsCharacterKey(key)) {
    if (key.size() != 1) return kNoKey;
    if (const Punctuation* row = FindPunctuation(key)) return row->evdev;
    char c = key[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return kDigitCodes[c - '0'];
    if (c >= 'A' && c <= 'Z') return kLetterCodes[c - 'A'];
    return kNoKey;
  }
  if (const NamedKey* row = FindNamedKey(code)) return row->evdev;
  return BareModifierEvdevCode(key, code);
}

std::string EvdevCodeName(EvdevCode code) { return std::to_string(code); }

EvdevCode EvdevCodeOfName(std::string_view name) {
  EvdevCode code = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return kNoKey;
    code = code * 10 + static_cast<EvdevCode>(c - '0');
  }
  return code;
}

}  // namespace orvanta
