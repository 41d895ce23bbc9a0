/*
 * Checks the UTF-8 walk against tables of byte strings: one for splitting and counting, one for
 * decoding. Several rows sit just on either side of a second-byte limit, such as ED 9F and ED A0,
 * so a bound that is off by one fails a row.
 */
#include "tools/utf8.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Utf8, CharactersOfWellFormedAndBrokenText) {
  // Stands for one rejected byte, so a broken sequence expects as many of these as it has rejected
  // bytes.
  const std::string R(kReplacementCharacter);
  using Chars = std::vector<std::string>;
  struct Case {
    std::string text;
    Chars want;
  };
  // Some literals are split, as in "\xC0" "A", because a hex escape would take the A as another
  // digit. The NUL row passes its length, or the string would end at the NUL.
  const Case cases[] = {
      {"", {}},
      {"h\xC3\xA9llo", {"h", "\xC3\xA9", "l", "l", "o"}},
      {"a\nb", {"a", "\n", "b"}},
      {std::string("a\0b", 3), {"a", std::string(1, '\0'), "b"}},
      {"\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},                 // outside the BMP
      {"e\xCC\x81", {"e", "\xCC\x81"}},                             // combining accent
      {"\xE2\x82" "A", {R, R, "A"}},                                // cut off
      {"\xC0" "A", {R, "A"}},                                       // overlong lead
      {"\xC1\xBF", {R, R}},                                         // overlong
      {"\xE0\x9F\xBF", {R, R, R}},                                  // overlong three bytes
      {"\xE0\xA0\x80", {"\xE0\xA0\x80"}},                           // smallest three-byte
      {"\xED\xA0\x80", {R, R, R}},                                  // surrogate D800
      {"\xED\x9F\xBF", {"\xED\x9F\xBF"}},                           // U+D7FF
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}},                           // overlong four bytes
      {"\xF4\x8F\xBF\xBF", {"\xF4\x8F\xBF\xBF"}},                   // U+10FFFF
      {"\xF4\x90\x80\x80", {R, R, R, R}},                           // beyond U+10FFFF
      {"\xF5\x80", {R, R}},
      {"\xFF", {R}},
      {"\x80\xBF", {R, R}},                                         // stray continuations
      {"\xEF\xBF\xBD", {"\xEF\xBF\xBD"}},
      {"\xF0\x9F\x98", {R, R, R}},                                  // cut-off four bytes
      {"\xC3" "\xC3\xA9", {R, "\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, Utf8Characters(c.text)) << testing::PrintToString(c.text);
    // The counter has its own loop, so it is held to the same rows as the splitter.
    EXPECT_EQ(c.want.size(), Utf8CharacterCount(c.text)) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, DecodesCodePoints) {
  struct Case {
    std::string text;
    char32_t code_point;
    size_t length;
  };
  // Malformed rows expect length 1 whatever their size: ED A0 80 yields 1, not 3, leaving A0 to be
  // examined next.
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC2\xA0", U'\u00A0', 2},
      {"\xE3\x80\x80", U'\u3000', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xED\xA0\x80", U'\uFFFD', 1},
      {"\xC3", U'\uFFFD', 1},
  };
  for (const Case& c : cases) {
    Utf8Char got = DecodeUtf8(c.text, 0);
    EXPECT_EQ(c.code_point, got.code_point) << testing::PrintToString(c.text);
    EXPECT_EQ(c.length, got.length) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace orvanta
