// Argument vectors for every xdotool run the helper makes (the program name
// is not included). Pure functions over plain values; any thread may call
// them. Numbers are decimal with "-" before a negative value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::xdotool {

using Args = std::vector<std::string>;

// The largest argument Linux accepts is 131,071 bytes (E2BIG at 131,072).
inline constexpr size_t kMaxWholeText = 131071;
// A longer text is typed in pieces of at most this many bytes.
inline constexpr size_t kMaxTextPiece = 65536;

// "getmouselocation": succeeds when an X server answers.
Args GetMouseLocation();
// "mousemove" "--screen" "0" x y
Args MouseMove(int64_t x, int64_t y);
// "mousedown" button / "mouseup" button; button is "1", "2" or "3".
Args MouseDown(std::string_view button);
Args MouseUp(std::string_view button);
// One wheel step: "click" "5" down, "click" "4" up. More than one step is
// one run: "click" "--repeat" steps "--delay" "1" and the button.
Args WheelStep(bool down, int64_t steps = 1);
// "click" "--repeat" "2" "--delay" "50" button
Args DoubleClick(std::string_view button);
// "keydown" combo / "keyup" combo, combo as "ctrl+shift+a".
Args KeyDown(std::string_view combo);
Args KeyUp(std::string_view combo);
// "type" "--clearmodifiers" c. A character that begins with "-" follows a
// "--", so xdotool cannot read it as an option.
Args TypeCharacter(std::string_view character);
// "type" "--clearmodifiers" "--delay" "10" text, with "--" before a text that
// begins with "-". A text longer than kMaxWholeText bytes becomes several
// runs, each holding at most kMaxTextPiece bytes and cut only where a
// character begins (see base/utf8_text.h).
std::vector<Args> TypeText(std::string_view text);

}  // namespace orvanta::xdotool
