// The key tables: a browser key message names the physical key (`code`, such
// as "Enter") and the value it produced (`key`, such as "a" or "Control").
// These map the pair to an xdotool key name or a Linux input event key code
// (the kernel's KEY_* numbers, <linux/input-event-codes.h>). Pure functions
// without state; any thread may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backends/common/evdev_code.h"

namespace orvanta {

// Whether `key` is one character (a single well-formed code point) rather
// than a key name such as "Enter" or "Dead". The character a key produced
// decides what is typed, whatever its `code`: after a dead key a browser
// sends "^" with code "Space".
bool IsCharacterKey(std::string_view key);

// A dead key ("Dead"): it makes nothing by itself; the character it composes
// comes with the next key.
inline bool IsDeadKey(std::string_view key) { return key == "Dead"; }

// The xdotool key name: for a one-byte character `key`, the X keysym name of
// a punctuation mark or space ("!" gives "exclam", " " "space") or the
// character itself; else the named-key row for `code`; else the empty
// string.
std::string keyToXdotool(std::string_view key, std::string_view code);

// The evdev key code on a US keyboard: for a one-byte character `key`, the
// code of the US key bearing it (a letter in either case, a digit, a
// punctuation mark or space: "!" and "1" both give KEY_1); else the
// named-key row for `code`; else, for a bare modifier `key` ("Control",
// "Shift", "Alt", "AltGraph", "Meta"), its left key's code, or its right
// key's when `code` names that one; else kNoKey.
EvdevCode keyToEvdevCode(std::string_view key, std::string_view code);

// The evdev key code of the named-key row for `code` ("Enter" gives
// KEY_ENTER), or kNoKey.
EvdevCode NamedKeyEvdevCode(std::string_view code);

// The evdev key code of a bare modifier `key` as keyToEvdevCode gives it,
// or kNoKey.
EvdevCode BareModifierEvdevCode(std::string_view key, std::string_view code);
// Both keys of a bare modifier `key`, right then left ("AltGraph" has one);
// empty for every other key value.
std::vector<EvdevCode> BareModifierEvdevCodes(std::string_view key);

// A key code as a session's held keys record it and the log names it
// (decimal, "29" for the left Ctrl), and back: kNoKey for a name that is no
// code.
std::string EvdevCodeName(EvdevCode code);
EvdevCode EvdevCodeOfName(std::string_view name);

// The modifier ("ctrl", "shift", "alt" or "meta", the names of a message's
// modifiers map) that a bare modifier key value stands for; "AltGraph" counts
// as "alt". Empty for every other key value.
std::string_view BareModifier(std::string_view key);

}  // namespace orvanta
