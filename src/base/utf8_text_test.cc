/*
 * Checks the UTF-8 helpers with tables of byte strings and expected results, one test for each
 * group of functions. The rows sit on the edges of the well-formed ranges, with the last accepted
 * sequence beside the first refused one, and failures print the input or the row's name. Many
 * inputs are written as hex escapes so that the exact bytes are plain.
 */
#include "base/utf8_text.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Utf8, CharactersOfWellFormedAndBrokenText) {
  // Stands for one bad byte in the expected lists, so the number of R entries shows how many bytes
  // were rejected one by one.
  const std::string R(kReplacementCharacter);
  using Chars = std::vector<std::string>;
  struct Case {
    std::string text;
    Chars want;
  };
  // Some literals are cut in two because a hex escape takes in every hex digit that follows:
  // "\x82A" would be read as one escape. The row with a NUL gives its length, since the
  // constructor would otherwise stop at the NUL.
  const Case cases[] = {
      {"", {}},
      {"h\xC3\xA9llo", {"h", "\xC3\xA9", "l", "l", "o"}},
      {"a\nb", {"a", "\n", "b"}},
      {std::string("a\0b", 3), {"a", std::string(1, '\0'), "b"}},
      {"\xF0\x9F\x98\x80", {"\xF0\x9F\x98\x80"}},  // outside the BMP
      {"e\xCC\x81", {"e", "\xCC\x81"}},            // combining accent
      {"\xE2\x82"
       "A",
       {R, R, "A"}},  // cut off
      {"\xC0"
       "A",
       {R, "A"}},                                  // overlong lead
      {"\xC1\xBF", {R, R}},                        // overlong
      {"\xE0\x9F\xBF", {R, R, R}},                 // overlong three bytes
      {"\xE0\xA0\x80", {"\xE0\xA0\x80"}},          // smallest three-byte
      {"\xED\xA0\x80", {R, R, R}},                 // surrogate D800
      {"\xED\x9F\xBF", {"\xED\x9F\xBF"}},          // U+D7FF
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}},          // overlong four bytes
      {"\xF4\x8F\xBF\xBF", {"\xF4\x8F\xBF\xBF"}},  // U+10FFFF
      {"\xF4\x90\x80\x80", {R, R, R, R}},          // beyond U+10FFFF
      {"\xF5\x80", {R, R}},
      {"\xFF", {R}},
      {"\x80\xBF", {R, R}},  // stray continuations
      {"\xEF\xBF\xBD", {"\xEF\xBF\xBD"}},
      {"\xF0\x9F\x98", {R, R, R}},  // cut-off four bytes
      {"\xC3"
       "\xC3\xA9",
       {R, "\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, Utf8Characters(c.text)) << testing::PrintToString(c.text);
    // The count has a loop of its own, so it is held against the same lists to keep the two walks
    // in step.
    EXPECT_EQ(c.want.size(), Utf8CharacterCount(c.text)) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, DecodesCodePoints) {
  struct Case {
    std::string text;
    char32_t codePoint;
    size_t length;
  };
  // There is a row for each length from 1 to 4, so each lead mask is used. The last two rows are a
  // surrogate and a cut-off sequence, where the length must be 1 and not that of the broken
  // sequence.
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
    EXPECT_EQ(c.codePoint, got.codePoint) << testing::PrintToString(c.text);
    EXPECT_EQ(c.length, got.length) << testing::PrintToString(c.text);
  }
  // A position at the end gives 0, in an empty text as well as after the last character.
  EXPECT_EQ(0u, Utf8SequenceLength("", 0));
  EXPECT_EQ(0u, Utf8SequenceLength("ab", 2));
}

TEST(Utf8, SanitizeReplacesEachBadByte) {
  struct Case {
    std::string in, want;
  };
  const std::string r(kReplacementCharacter);
  // A bad sequence turns into as many replacements as it has bytes: F4 90 80 80 gives four. U+FFFD
  // already present in the input is well formed and passes through as a single character.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\xE0\x80\xAF", r + r + r},               // overlong
      {"\xC1\xBF", r + r},                       // overlong two-byte lead
      {"\xF0\x9F\x98", r + r + r},               // cut off at the end
      {"\x80"
       "a",
       r + "a"},            // stray continuation
      {"\xEF\xBF\xBD", r},  // U+FFFD itself
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, SanitizeUtf8(c.in)) << testing::PrintToString(c.in);
}

TEST(Utf8, TrimUnicodeSpace) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // The rows with broken bytes matter most: C0 A0 is an overlong space and a lone A0 is only the
  // second byte of a no-break space, so neither may be trimmed. Zero width space, U+200B, comes
  // right after the U+2000 to U+200A range and must stay.
  const Case cases[] = {
      {"ASCII space and controls", " \t\n\v\f\r x y \r\n", "x y"},
      {"Unicode spaces", "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9Fx\xE2\x80\xA9", "x"},
      {"NEL and line separator", "\xC2\x85 x  y\xE2\x80\xA8", "x  y"},
      {"no-break and ideographic", "\xC2\xA0\xE3\x80\x80x\xC2\xA0", "x"},
      {"zero width space is not white", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"overlong space is not white", "\xC0\xA0x", "\xC0\xA0x"},
      {"only white space", "  ", ""},
      {"empty", "", ""},
      {"lone continuation byte", "\xA0", "\xA0"},
      {"invalid byte at the end stops trimming", "abc\xE2\x80", "abc\xE2\x80"},
      {"invalid byte after space at the end", " abc \xFF", "abc \xFF"},
      {"space inside kept", "a\xC2\xA0z", "a\xC2\xA0z"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimUnicodeSpace(c.in), c.want) << c.name;
}

TEST(Utf8, SplitCommaList) {
  using Items = std::vector<std::string_view>;
  EXPECT_EQ(SplitCommaList(""), Items{});
  // Pieces that hold only spaces or tabs count as empty and are dropped.
  EXPECT_EQ(SplitCommaList(" ,\t,"), Items{});
  EXPECT_EQ(SplitCommaList(" https://a.example ,null,, \thttp://b:8080 ,"),
            (Items{"https://a.example", "null", "http://b:8080"}));
  // White space inside an item does not split it.
  EXPECT_EQ(SplitCommaList("up grade"), Items{"up grade"});
}

TEST(Utf8, CaseFolding) {
  struct Case {
    std::string name, folded;
  };
  // Only ASCII letters and the two special characters change, so É keeps its case. E2 84 without
  // its third byte is no Kelvin sign: both bytes stay and the K after them is lowered as an
  // ordinary letter.
  const Case cases[] = {
      {"ServerKEY", "serverkey"},
      {"\xE2\x84\xAA"
       "ey",
       "key"},  // KELVIN SIGN
      {"me\xC5\xBF\xC5\xBF"
       "age",
       "message"},                                 // LONG S
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // other letters stay
      {"c\xFF"
       "D",
       "c\xFF"
       "d"},  // a bad byte stays
      {"\xE2\x84"
       "K",
       "\xE2\x84"
       "k"},  // cut-off Kelvin sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldMemberName(c.name), c.folded) << testing::PrintToString(c.name);
  }
  EXPECT_EQ(LowerAscii("X11 \xC3\x89"), "x11 \xC3\x89");
  EXPECT_TRUE(EqualIgnoringAsciiCase("Upgrade", "uPGRADE"));
  EXPECT_FALSE(EqualIgnoringAsciiCase("upgrades", "upgrade"));
  // Unlike FoldMemberName, this comparison knows nothing of the Kelvin sign; its three bytes
  // already differ in size from "k".
  EXPECT_FALSE(EqualIgnoringAsciiCase("\xE2\x84\xAA", "k"));
}

}  // namespace
}  // namespace orvanta
