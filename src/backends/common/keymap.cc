#include "backends/common/keymap.h"

#include "base/utf8_text.h"

namespace orvanta {
namespace {

struct NamedKey {
  std::string_view code;
  std::string_view xdotool;
  std::string_view evdev;
};

// Browser key codes with a fixed meaning. F11 and F12 sit at 87 and 88 in
// the kernel's numbering, not after F10.
constexpr NamedKey kNamedKeys[] = {
    {"F1", "F1", "59"},          {"F2", "F2", "60"},
    {"F3", "F3", "61"},          {"F4", "F4", "62"},
    {"F5", "F5", "63"},          {"F6", "F6", "64"},
    {"F7", "F7", "65"},          {"F8", "F8", "66"},
    {"F9", "F9", "67"},          {"F10", "F10", "68"},
    {"F11", "F11", "87"},        {"F12", "F12", "88"},
    {"Escape", "Escape", "1"},   {"Tab", "Tab", "15"},
    {"CapsLock", "Caps_Lock", "58"},
    {"Backspace", "BackSpace", "14"},
    {"Enter", "Return", "28"},   {"Space", "space", "57"},
    {"Insert", "Insert", "110"}, {"Delete", "Delete", "111"},
    {"Home", "Home", "102"},     {"End", "End", "107"},
    {"PageUp", "Prior", "104"},  {"PageDown", "Next", "109"},
    {"ArrowUp", "Up", "103"},    {"ArrowDown", "Down", "108"},
    {"ArrowLeft", "Left", "105"}, {"ArrowRight", "Right", "106"},
    {"PrintScreen", "Print", "99"},
};

const NamedKey* FindNamedKey(std::string_view code) {
  for (const NamedKey& row : kNamedKeys) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Key codes of the digit row, "0" to "9".
constexpr std::string_view kDigitCodes[] = {"11", "2", "3", "4", "5", "6", "7", "8", "9", "10"};

// Key codes of the letters "A" to "Z" on a US keyboard.
constexpr std::string_view kLetterCodes[] = {
    "30", "48", "46", "32", "18", "33", "34", "35", "23", "36", "37", "38", "50",
    "49", "24", "25", "16", "19", "31", "20", "22", "47", "17", "45", "21", "44",
};

// The printable ASCII characters that are neither letters nor digits, with
// their X keysym names (xdotool takes only names: "!" is no key to it) and
// the Linux code of the US key that bears them (Shift, when the character
// needs it, comes from the browser's own modifiers).
struct Punctuation {
  char character;
  std::string_view xdotool;
  std::string_view evdev;
};
constexpr Punctuation kPunctuation[] = {
    {' ', "space", "57"},         {'!', "exclam", "2"},        {'"', "quotedbl", "40"},
    {'#', "numbersign", "4"},     {'$', "dollar", "5"},        {'%', "percent", "6"},
    {'&', "ampersand", "8"},      {'\'', "apostrophe", "40"},  {'(', "parenleft", "10"},
    {')', "parenright", "11"},    {'*', "asterisk", "9"},      {'+', "plus", "13"},
    {',', "comma", "51"},         {'-', "minus", "12"},        {'.', "period", "52"},
    {'/', "slash", "53"},         {':', "colon", "39"},        {';', "semicolon", "39"},
    {'<', "less", "51"},          {'=', "equal", "13"},        {'>', "greater", "52"},
    {'?', "question", "53"},      {'@', "at", "3"},            {'[', "bracketleft", "26"},
    {'\\', "backslash", "43"},   {']', "bracketright", "27"}, {'^', "asciicircum", "7"},
    {'_', "underscore", "12"},    {'`', "grave", "41"},        {'{', "braceleft", "26"},
    {'|', "bar", "43"},           {'}', "braceright", "27"},   {'~', "asciitilde", "41"},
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
  std::string_view left;
  std::string_view right;
};
constexpr BareModifierRow kBareModifiers[] = {
    {"Control", "ctrl", "ControlRight", "29", "97"},
    {"Shift", "shift", "ShiftRight", "42", "54"},
    {"Alt", "alt", "AltRight", "56", "100"},
    {"AltGraph", "alt", "AltRight", "100", "100"},
    {"Meta", "meta", "MetaRight", "125", "126"},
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

std::string NamedKeyEvdevCode(std::string_view code) {
  const NamedKey* row = FindNamedKey(code);
  return row ? std::string(row->evdev) : std::string();
}

std::string BareModifierEvdevCode(std::string_view key, std::string_view code) {
  const BareModifierRow* row = FindBareModifier(key);
  if (row == nullptr) return {};
  return std::string(code == row->rightCode ? row->right : row->left);
}

std::vector<std::string> BareModifierEvdevCodes(std::string_view key) {
  const BareModifierRow* row = FindBareModifier(key);
  if (row == nullptr) return {};
  if (row->right == row->left) return {std::string(row->left)};
  return {std::string(row->right), std::string(row->left)};
}

std::string keyToEvdevCode(std::string_view key, std::string_view code) {
  if (IsCharacterKey(key)) {
    if (key.size() != 1) return {};
    if (const Punctuation* row = FindPunctuation(key)) return std::string(row->evdev);
    char c = key[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return std::string(kDigitCodes[c - '0']);
    if (c >= 'A' && c <= 'Z') return std::string(kLetterCodes[c - 'A']);
    return {};
  }
  if (const NamedKey* row = FindNamedKey(code)) return std::string(row->evdev);
  return BareModifierEvdevCode(key, code);
}

}  // namespace orvanta
