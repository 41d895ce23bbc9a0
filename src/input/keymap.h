// The key tables: a browser key message names the physical key (`code`, such
// as "Enter") and the value it produced (`key`, such as "a" or "Control").
// These map the pair to an xdotool key name or a Linux input event key code.
// Pure functions without state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// The xdotool key name: the named-key row for `code`, else the X keysym name
// of a punctuation mark or space `key` ("!" gives "exclam", " " "space"), else
// a one-byte `key` itself, else the empty string.
std::string keyToXdotool(std::string_view key, std::string_view code);

// The evdev key code in decimal: the named-key row for `code`; else, for a
// bare modifier `key` ("Control", "Shift", "Alt", "AltGraph", "Meta"), its
// left key's code, or its right key's when `code` names that one; else the
// code of the US key bearing a one-byte `key` (a letter in either case, a
// digit, a punctuation mark or space: "!" and "1" both give "2"); else the
// empty string.
std::string keyToEvdevCode(std::string_view key, std::string_view code);

// The modifier ("ctrl", "shift", "alt" or "meta", the names of a message's
// modifiers map) that a bare modifier key value stands for; "AltGraph" counts
// as "alt". Empty for every other key value.
std::string_view bareModifier(std::string_view key);

}  // namespace orvanta
