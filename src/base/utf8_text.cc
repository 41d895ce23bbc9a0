/*
 * Splits bytes into UTF-8 characters and builds the text helpers on that. Utf8SequenceLength alone
 * decides what is well formed; the walks over characters step by its result, or by one byte when
 * it gives 0, so they agree on where characters begin and always move forward. The comma list and
 * the ASCII case helpers work on single bytes, which is sound because every byte of a multi-byte
 * sequence is 0x80 or above.
 */
#include "base/utf8_text.h"

#include <algorithm>

namespace orvanta {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

char LowerAsciiLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const size_t left = text.size() - pos;
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;

  // The second byte's range depends on the lead byte; the rest are plain
  // continuation bytes. This rules out overlong forms, surrogates and code
  // points above U+10FFFF.
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte starts at A0.
    length = 3, low = 0xA0;
  } else if (InRange(lead, 0xE1, 0xEC) || InRange(lead, 0xEE, 0xEF)) {
    length = 3;
  } else if (lead == 0xED) {
    // ED A0 80 would be U+D800, the first surrogate, so the second byte ends at 9F.
    length = 3, high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (InRange(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    // F4 8F BF BF is U+10FFFF; a second byte of 90 would already give U+110000.
    length = 4, high = 0x8F;
  } else {
    // Here the lead is a continuation byte (80 to BF), C0 or C1, which could only begin overlong
    // forms, or F5 and up, which lie beyond U+10FFFF.
    return 0;
  }
  // Must come before the reads below: at() does no bounds check of its own.
  if (left < length) return 0;
  if (!InRange(at(1), low, high)) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!InRange(at(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

Utf8Char DecodeUtf8(std::string_view text, size_t pos) {
  size_t length = Utf8SequenceLength(text, pos);
  if (length == 0) return {U'\uFFFD', 1};
  auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
  // Indexed by sequence length; entry 0 is never read, as length 0 has returned above. For E3 80
  // 80 the mask 0F leaves 3, and two shifts by six bits make it U+3000.
  static constexpr char32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = byte(0) & kLeadMask[length];
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return {cp, length};
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) {
      out.append(kReplacementCharacter);
      // Only one byte is skipped, so a good character right after a broken one survives: E2 82 41
      // gives two replacements and then "A".
      pos += 1;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::vector<std::string> Utf8Characters(std::string_view text) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = Utf8SequenceLength(text, pos);
    out.push_back(length == 0 ? std::string(kReplacementCharacter) : std::string(text.substr(pos, length)));
    pos += length == 0 ? 1 : length;
  }
  return out;
}

size_t Utf8CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    size_t length = Utf8SequenceLength(text, pos);
    pos += length == 0 ? 1 : length;
  }
  return count;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  // One walk forward: the first character that is not white space begins the
  // result and the last one ends it.
  size_t begin = text.size();
  // With nothing but white space, begin stays at the size and end at 0, so the test below yields
  // an empty view.
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    Utf8Char c = DecodeUtf8(text, pos);
    if (!IsUnicodeSpace(c.codePoint)) {
      begin = std::min(begin, pos);
      end = pos + c.length;
    }
    pos += c.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string_view> SplitCommaList(std::string_view list) {
  std::vector<std::string_view> items;
  // The bound is inclusive, so the piece after the last comma is looked at too, even when empty.
  // Without a further comma, start becomes size + 1 and the loop ends.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = std::min(list.find(',', start), list.size());
    std::string_view item = list.substr(start, comma - start);
    size_t first = item.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      items.push_back(item.substr(first, item.find_last_not_of(" \t") + 1 - first));
    }
    start = comma + 1;
  }
  return items;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAsciiLetter(c);
  return out;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAsciiLetter(x) == LowerAsciiLetter(y); });
}

std::string FoldMemberName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) {
    Utf8Char c = DecodeUtf8(name, pos);
    if (c.codePoint == U'\u212A') {
      // The three bytes of the Kelvin sign shrink to one, so a fold can be shorter than the name.
      out.push_back('k');
    } else if (c.codePoint == U'\u017F') {
      out.push_back('s');
    } else {
      // A byte that begins no character is kept as it is.
      out.append(LowerAscii(name.substr(pos, c.length)));
    }
    pos += c.length;
  }
  return out;
}

}  // namespace orvanta
