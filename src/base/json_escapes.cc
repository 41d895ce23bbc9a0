#include "base/json_escapes.h"

namespace orvanta {
namespace {

constexpr size_t kEscapeLength = 6;  // \uXXXX

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the \uXXXX escape at json[pos], or -1 when there is none.
int EscapedUnit(std::string_view json, size_t pos) {
  if (pos + kEscapeLength > json.size() || json[pos] != '\\' || json[pos + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = pos + 2; i < pos + kEscapeLength; ++i) {
    int digit = HexDigit(json[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string_view ReplaceLoneSurrogateEscapes(std::string_view json, std::string* storage) {
  bool copied = false;
  size_t pos = json.find('\\');
  while (pos != std::string_view::npos) {
    // Every backslash inside a string begins a two-character escape at least;
    // outside strings the parser rejects it whatever follows.
    size_t next = pos + 2;
    int unit = EscapedUnit(json, pos);
    if (unit >= 0) {
      next = pos + kEscapeLength;
      bool paired = IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(json, next));
      if (paired) {
        next += kEscapeLength;
      } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        if (!copied) storage->assign(json), copied = true;
        storage->replace(pos + 2, 4, "FFFD");
      }
    }
    pos = next < json.size() ? json.find('\\', next) : std::string_view::npos;
  }
  return copied ? std::string_view(*storage) : json;
}

}  // namespace orvanta
