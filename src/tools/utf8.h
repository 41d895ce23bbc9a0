// A walk over text meant as UTF-8, one character at a time: a well-formed
// sequence (as the Unicode standard defines it) is one character, and every
// byte that does not begin one stands alone for U+FFFD. Pure functions; any
// thread may call them.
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
// of the text). `pos` must be inside the text.
size_t Utf8SequenceLength(std::string_view text, size_t pos);

// The code point of the character that begins at text[pos] and its length:
// U+FFFD and 1 for a byte that does not begin a well-formed sequence.
struct Utf8Char {
  char32_t code_point;
  size_t length;
};
Utf8Char DecodeUtf8(std::string_view text, size_t pos);

// The characters of `text` in order: each well-formed sequence as it is, each
// other byte as kReplacementCharacter.
std::vector<std::string> Utf8Characters(std::string_view text);

// How many characters the walk above yields.
size_t Utf8CharacterCount(std::string_view text);

}  // namespace orvanta
