/*
 * Splits bytes into UTF-8 characters. Utf8SequenceLength does all the validation; the decoder, the
 * splitter and the counter call it at each position, so they agree on where characters end. When
 * it returns 0 they take one byte as a character, so a walk moves forward on any input.
 */
#include "tools/utf8.h"

namespace orvanta {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t pos) {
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
    // E0 9F BF would give U+07FF, which fits in two bytes, so the second byte starts at A0.
    length = 3, low = 0xA0;
  } else if (InRange(lead, 0xE1, 0xEC) || InRange(lead, 0xEE, 0xEF)) {
    length = 3;
  } else if (lead == 0xED) {
    // ED A0 80 would give U+D800, the first surrogate.
    length = 3, high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (InRange(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return 0;
  }
  // Must come before at(1), which could otherwise read past the end of the view.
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
  // Indexed by sequence length; entry 0 is a filler, as length 0 has already returned.
  static constexpr char32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = byte(0) & kLeadMask[length];
  // For C3 A9: 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 is 0xE9.
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return {cp, length};
}

std::vector<std::string> Utf8Characters(std::string_view text) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) {
      out.emplace_back(kReplacementCharacter);
      pos += 1;
    } else {
      out.emplace_back(text.substr(pos, length));
      pos += length;
    }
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

}  // namespace orvanta
