// Text meant as UTF-8, the one place every folder reads it: a well-formed
// sequence (as the Unicode standard defines it) is one character, and every
// byte that does not begin one stands alone for U+FFFD. Also Unicode white
// space, comma-separated lists, and the case folding used to match names.
// Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length in bytes (1 to 4) of the well-formed sequence that begins at
// text[pos], or 0 when the byte there does not begin one (overlong form,
// surrogate, beyond U+10FFFF, a stray continuation byte, or cut off by the end
// of the text) or `pos` is at or past the end.
size_t Utf8SequenceLength(std::string_view text, size_t pos = 0);

// The code point of the character that begins at text[pos] and its length:
// U+FFFD and 1 for a byte that does not begin a well-formed sequence. `pos`
// must be inside the text.
struct Utf8Char {
  char32_t codePoint;
  size_t length;
};
Utf8Char DecodeUtf8(std::string_view text, size_t pos);

// `text` with each byte that does not belong to a well-formed sequence
// replaced by kReplacementCharacter; everything else is copied unchanged.
std::string SanitizeUtf8(std::string_view text);

// The characters of `text` in order: each well-formed sequence as it is, each
// other byte as kReplacementCharacter.
std::vector<std::string> Utf8Characters(std::string_view text);

// How many characters the walk above yields.
size_t Utf8CharacterCount(std::string_view text);

// True for the code points Unicode gives the White_Space property.
bool IsUnicodeSpace(char32_t c);

// `text` without Unicode white space at either end. A byte that begins no
// well-formed sequence is not white space, so it stops the trimming.
std::string_view TrimUnicodeSpace(std::string_view text);

// The items of a comma-separated list, each without spaces and tabs around
// it; empty items are dropped.
std::vector<std::string_view> SplitCommaList(std::string_view list);

// `text` with the ASCII letters A to Z in lower case; every other byte as it is.
std::string LowerAscii(std::string_view text);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// A member name folded for matching without regard to letter case: ASCII
// letters in lower case, and the two characters whose case folding reaches an
// ASCII letter, U+212A KELVIN SIGN and U+017F LATIN SMALL LETTER LONG S, as
// "k" and "s". Equal folds mean names that a case-insensitive comparison of
// Unicode text would call equal, as far as names made of ASCII letters go.
std::string FoldMemberName(std::string_view name);

}  // namespace orvanta
