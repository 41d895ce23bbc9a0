// Argument vectors for every ydotool run the helper makes (the program name
// is not included). Pure functions over plain values; any thread may call
// them. Numbers are decimal with "-" before a negative value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::ydotool {

using Args = std::vector<std::string>;

// "mousemove" "--absolute" "-x" x "-y" y
Args MouseMove(int64_t x, int64_t y);
// "click" code, code one of "0x40" ... "0xC2" (press, release, both).
Args Click(std::string_view code);
// One wheel step: "mousemove" "--wheel" "-y" "-1" down, "1" up.
Args WheelStep(bool down);
// "key" "<code>:1" to press, "<code>:0" to release; code is a Linux input
// event key code in decimal.
Args Key(std::string_view code, bool pressed);
// "type" c, c exactly one UTF-8 character.
Args TypeCharacter(std::string_view character);

// The run that shows ydotool's help: "--help". Version 0.1 prints it on
// standard error and exits 1, so read both streams whatever the status.
Args Help();
// Whether that help (both streams) is ydotool 0.1's, whose command line is
// not the one above: it lists the subcommand "recorder", which later
// versions dropped.
bool HelpIsOldCommandLine(std::string_view help);

}  // namespace orvanta::ydotool
