#include "backends/common/text_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <map>

#include "backends/common/evdev_code.h"
#include "base/utf8_text.h"

namespace orvanta {
namespace {

constexpr uint32_t kFirstKeycode = kXkbKeycodeOffset + 1;  // evdev code 1, KEY_ESC

// The four key types every XKB keymap has, written out: the keymap then
// compiles without reading the system's XKB files, in microseconds where
// `include "complete"` takes milliseconds, in the compositor and in every
// client it goes to. Only ONE_LEVEL is used; X11 compilers (XWayland)
// expect the others.
constexpr const char* kCanonicalTypes =
    "    virtual_modifiers NumLock;\n"
    "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
    "    type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2;\n"
    "      level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
    "    type \"ALPHABETIC\" { modifiers = Shift+Lock; map[Shift] = Level2; map[Lock] = Level2;\n"
    "      level_name[Level1] = \"Base\"; level_name[Level2] = \"Caps\"; };\n"
    "    type \"KEYPAD\" { modifiers = Shift+NumLock; map[Shift] = Level2; map[NumLock] = Level2;\n"
    "      level_name[Level1] = \"Base\"; level_name[Level2] = \"Number\"; };\n";

std::string KeysymName(uint32_t keysym) {
  char name[64];
  int n = xkb_keysym_get_name(keysym, name, sizeof name);
  if (n <= 0) return "NoSymbol";
  return std::string(name, static_cast<size_t>(n) < sizeof name ? static_cast<size_t>(n) : sizeof name - 1);
}

// A keymap whose key <Kn> (keycode 8 + n) types keysyms[n - 1], one level.
std::string KeymapText(const std::vector<uint32_t>& keysyms) {
  std::string keycodes;
  std::string symbols;
  for (size_t i = 0; i < keysyms.size(); ++i) {
    std::string key = "<K" + std::to_string(i + 1) + ">";
    keycodes += "    " + key + " = " + std::to_string(kFirstKeycode + i) + ";\n";
    symbols += "    key " + key + " { [ " + KeysymName(keysyms[i]) + " ] };\n";
  }
  return "xkb_keymap {\n"
         "  xkb_keycodes \"text\" {\n"
         "    minimum = 8;\n"
         "    maximum = " +
         std::to_string(kFirstKeycode + (keysyms.empty() ? 0 : keysyms.size() - 1)) + ";\n" + keycodes +
         "  };\n"
         "  xkb_types \"text\" {\n" +
         std::string(kCanonicalTypes) +
         "  };\n"
         "  xkb_compatibility \"text\" { };\n"
         "  xkb_symbols \"text\" {\n" +
         symbols +
         "  };\n"
         "};\n";
}

}  // namespace

uint32_t KeysymForCharacter(char32_t c) {
  if (c == U'\n') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  return xkb_utf32_to_keysym(static_cast<uint32_t>(c));
}

std::vector<TextChunk> PlanText(std::string_view text, size_t max_keys) {
  std::vector<TextChunk> chunks;
  std::vector<uint32_t> keysyms;       // of the chunk being built
  std::map<uint32_t, uint32_t> codes;  // keysym -> evdev code, same chunk
  std::vector<uint32_t> sequence;
  auto finish = [&] {
    if (sequence.empty()) return;
    chunks.push_back(TextChunk{KeymapText(keysyms), std::move(sequence)});
    keysyms.clear();
    codes.clear();
    sequence.clear();
  };
  for (size_t pos = 0; pos < text.size();) {
    Utf8Char c = DecodeUtf8(text, pos);
    pos += c.length;
    uint32_t keysym = KeysymForCharacter(c.codePoint);
    auto it = codes.find(keysym);
    if (it == codes.end()) {
      if (keysyms.size() == max_keys) finish();
      keysyms.push_back(keysym);
      it = codes.emplace(keysym, static_cast<uint32_t>(keysyms.size())).first;  // keycode - 8
    }
    sequence.push_back(it->second);
  }
  finish();
  return chunks;
}

}  // namespace orvanta
