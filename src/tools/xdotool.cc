/*
 * Builds argument vectors for xdotool and runs nothing itself. The returned vectors own their
 * strings, so the views passed in need only last for the call. Both branches of TypeText go
 * through TypeOnePiece, so every run of a long text carries the same options.
 */
#include "tools/xdotool.h"

#include "base/utf8_text.h"

namespace orvanta::xdotool {
namespace {

bool LooksLikeOption(std::string_view text) { return !text.empty() && text.front() == '-'; }

Args TypeOnePiece(std::string_view piece) {
  Args args{"type", "--clearmodifiers", "--delay", "10"};
  if (LooksLikeOption(piece)) args.emplace_back("--");
  args.emplace_back(piece);
  return args;
}

}  // namespace

Args GetMouseLocation() { return {"getmouselocation"}; }

Args MouseMove(int64_t x, int64_t y) { return {"mousemove", "--screen", "0", std::to_string(x), std::to_string(y)}; }

Args MouseDown(std::string_view button) { return {"mousedown", std::string(button)}; }
Args MouseUp(std::string_view button) { return {"mouseup", std::string(button)}; }

Args WheelStep(bool down, int64_t steps) {
  const char* button = down ? "5" : "4";
  // A count of zero or below also gives one click.
  if (steps <= 1) return {"click", button};
  return {"click", "--repeat", std::to_string(steps), "--delay", "1", button};
}

Args DoubleClick(std::string_view button) { return {"click", "--repeat", "2", "--delay", "50", std::string(button)}; }

Args KeyDown(std::string_view combo) { return {"keydown", std::string(combo)}; }
Args KeyUp(std::string_view combo) { return {"keyup", std::string(combo)}; }

Args TypeCharacter(std::string_view character) {
  Args args{"type", "--clearmodifiers"};
  if (LooksLikeOption(character)) args.emplace_back("--");
  args.emplace_back(character);
  return args;
}

std::vector<Args> TypeText(std::string_view text) {
  // Empty text leaves here as one run with an empty argument; the loop below would return no runs.
  if (text.size() <= kMaxWholeText) return {TypeOnePiece(text)};
  std::vector<Args> runs;
  size_t start = 0;
  while (start < text.size()) {
    // Take whole characters while they fit.
    size_t end = start;
    while (end < text.size()) {
      size_t length = Utf8SequenceLength(text, end);
      // Zero means no character begins here; without a length of one, end would never advance.
      if (length == 0) length = 1;
      // A character that would pass the limit starts the next piece: 21,845 three-byte characters
      // fill 65,535 bytes, and the next would reach 65,538.
      if (end + length - start > kMaxTextPiece) break;
      end += length;
    }
    runs.push_back(TypeOnePiece(text.substr(start, end - start)));
    start = end;
  }
  return runs;
}

}  // namespace orvanta::xdotool
