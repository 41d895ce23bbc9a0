// The key tables: a browser key message names the physical key (`code`, such
// as "Enter") and the value it produced (`key`, such as "a" or "Control").
// These map the pair to an xdotool key name or a Linux input event key code.
// Pure functions without state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// The xdotool key name: the named-key row for `code`, else a one-byte `key`
// itself, else the empty string.
std::string keyToXdotool(std::string_view key, std::string_view code);

// The evdev key code in decimal: the named-key row for `code`, else the row
// of a one-byte digit or letter `key` (either case), else the empty string.
std::string keyToEvdevCode(std::string_view key, std::string_view code);

}  // namespace orvanta
