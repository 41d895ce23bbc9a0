#include "backends/common/text_keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// What each key of a chunk types, read back through xkbcommon from the
// chunk's own keymap text, as a client reading the uploaded keymap would.
// The context reads no XKB files: the keymap must hold all it needs, so that
// compiling it is quick.
std::vector<std::string> Typed(const TextChunk& chunk) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(
          static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)),
      xkb_context_unref);
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_string(context.get(), chunk.keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!keymap) return {"<keymap does not compile>"};
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
  std::vector<std::string> out;
  for (uint32_t code : chunk.codes) {
    char name[64] = "";
    xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), code + 8);
    xkb_keysym_get_name(sym, name, sizeof name);
    char utf8[16] = "";
    xkb_state_key_get_utf8(state.get(), code + 8, utf8, sizeof utf8);
    out.push_back(std::string(name) + "=" + utf8);
  }
  return out;
}

TEST(TextKeymap, EveryCharacterTypesItselfFromItsOwnKey) {
  using Codes = std::vector<uint32_t>;
  using Typing = std::vector<std::string>;
  struct Case {
    std::string text;
    std::vector<Codes> codes;  // per chunk
    Typing typed;              // all chunks in order
  };
  const Case cases[] = {
      {"h\xC3\xA9llo", {{1, 2, 3, 3, 4}}, {"h=h", "eacute=\xC3\xA9", "l=l", "l=l", "o=o"}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       {{1, 2, 3}},
       {"eacute=\xC3\xA9", "EuroSign=\xE2\x82\xAC", "U0001F600=\xF0\x9F\x98\x80"}},
      // Line feed and tab as the keys a keyboard has for them.
      {"a\nb\t", {{1, 2, 3, 4}}, {"a=a", "Return=\r", "b=b", "Tab=\t"}},
      // A cut-off sequence: one U+FFFD per byte.
      {"\xE2\x82"
       "A",
       {{1, 1, 2}},
       {"UFFFD=\xEF\xBF\xBD", "UFFFD=\xEF\xBF\xBD", "A=A"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::vector<TextChunk> chunks = PlanText(c.text);
    std::vector<Codes> codes;
    Typing typed;
    for (const TextChunk& chunk : chunks) {
      codes.push_back(chunk.codes);
      for (std::string& t : Typed(chunk)) typed.push_back(std::move(t));
    }
    EXPECT_EQ(c.codes, codes);
    EXPECT_EQ(c.typed, typed);
  }
}

TEST(TextKeymap, EveryPrintableAsciiCharacterInOneKeymap) {
  std::string text;
  for (char c = ' '; c <= '~'; ++c) text += c;
  std::vector<TextChunk> chunks = PlanText(text);
  ASSERT_EQ(1u, chunks.size());
  std::vector<std::string> typed = Typed(chunks[0]);
  ASSERT_EQ(text.size(), typed.size());
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(std::string(1, text[i]), typed[i].substr(typed[i].find('=') + 1)) << typed[i];
  }
}

TEST(TextKeymap, ManyDistinctCharactersSpreadOverKeymaps) {
  // Three keys per keymap: "abcab" needs a second keymap at "c", which then
  // holds its own key for "a" again.
  std::vector<TextChunk> chunks = PlanText("abcab", 3);
  ASSERT_EQ(1u, chunks.size());
  chunks = PlanText("abcdab", 3);
  ASSERT_EQ(2u, chunks.size());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), chunks[0].codes);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), chunks[1].codes);
  EXPECT_EQ((std::vector<std::string>{"d=d", "a=a", "b=b"}), Typed(chunks[1]));

  // The default bound: 300 distinct characters need two keymaps, and no
  // keycode passes 255.
  std::string text;
  for (char32_t c = 0x100; c < 0x100 + 300; ++c) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  chunks = PlanText(text);
  ASSERT_EQ(2u, chunks.size());
  EXPECT_EQ(kMaxKeysPerKeymap, chunks[0].codes.size());
  EXPECT_EQ(255u, chunks[0].codes.back() + 8);
  EXPECT_EQ(300 - kMaxKeysPerKeymap, Typed(chunks[1]).size());
}

}  // namespace
}  // namespace orvanta
