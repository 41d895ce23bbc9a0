// Fuzzes the key tables and the UTF-8 helpers: a key and a code (split at the
// first NUL byte) through both tables, and the input as text through the
// character walk, the decoder's repair, and the cutting of long texts into
// xdotool runs. An odd first byte repeats the text past the one-argument
// limit, so the cutting is reached from short inputs.
#include <string>

#include "backends/common/keymap.h"
#include "base/utf8_text.h"
#include "fuzz/fuzz_support.h"
#include "session/message_codec.h"
#include "tools/xdotool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanta;
  using namespace orvanta::fuzz;
  std::string_view text = AsText(data, size);

  std::vector<std::string> pair = SplitAtNul(text, 2);
  std::string_view key = pair[0];
  std::string_view code = pair.size() > 1 ? std::string_view(pair[1]) : std::string_view();
  (void)keyToXdotool(key, code);
  const EvdevCode evdev = keyToEvdevCode(key, code);
  FUZZ_CHECK(evdev < 256 && EvdevCodeOfName(EvdevCodeName(evdev)) == evdev, "evdev codes name themselves");

  // The character walk and the decoder's repair agree byte for byte.
  std::vector<std::string> characters = Utf8Characters(text);
  FUZZ_CHECK(characters.size() == Utf8CharacterCount(text), "count matches the walk");
  std::string joined;
  for (const std::string& c : characters) {
    FUZZ_CHECK(IsWellFormedUtf8(c) && !c.empty() && c.size() <= 4, "one character each");
    joined += c;
  }
  FUZZ_CHECK(joined == SanitizeUtf8(text), "the walk repairs as the decoder does");
  for (size_t pos = 0; pos < text.size(); ++pos) {
    size_t n = Utf8SequenceLength(text, pos);
    FUZZ_CHECK(n == Utf8SequenceLength(text.substr(pos)), "both sequence readers agree");
    FUZZ_CHECK(n == 0 || IsWellFormedUtf8(text.substr(pos, n)), "a sequence is well formed");
    Utf8Char c = DecodeUtf8(text, pos);
    FUZZ_CHECK(c.codePoint <= 0x10FFFF && c.length == (n == 0 ? 1 : n), "decoded length");
  }

  // Long texts: one run up to the limit, else pieces cut where characters
  // begin, which together are the whole text.
  std::string typed(text);
  if (size > 0 && (data[0] & 1) != 0) {
    while (typed.size() <= xdotool::kMaxWholeText) typed += text;
  }
  std::vector<xdotool::Args> runs = xdotool::TypeText(typed);
  std::string rejoined;
  for (const xdotool::Args& run : runs) {
    FUZZ_CHECK(run.size() >= 2 && run[0] == "type", "a type run");
    const std::string& piece = run.back();
    FUZZ_CHECK(piece.size() <= (runs.size() == 1 ? xdotool::kMaxWholeText : xdotool::kMaxTextPiece),
               "pieces fit one argument");
    rejoined += piece;
    // No well-formed sequence may run across the cut: any byte that begins
    // one is where the character walk begins a character.
    size_t cut = rejoined.size();
    for (size_t back = 1; back <= 3 && back <= cut && cut < typed.size(); ++back) {
      size_t n = Utf8SequenceLength(typed, cut - back);
      FUZZ_CHECK(n == 0 || n <= back, "cut only where a character begins");
    }
  }
  FUZZ_CHECK(runs.size() == 1 || typed.size() > xdotool::kMaxWholeText, "short texts are one run");
  FUZZ_CHECK(rejoined == typed, "the pieces are the whole text");
  return 0;
}
