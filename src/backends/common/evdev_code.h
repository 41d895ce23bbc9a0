// EvdevCode is a key as the kernel numbers it (KEY_A is 30,
// <linux/input-event-codes.h>): the number keys travel as from the key
// lookup to the device. XKB numbers the same keys kXkbKeycodeOffset higher;
// this is the one place that says so. Plain values; any thread.
#pragma once

#include <cstdint>

namespace orvanta {

using EvdevCode = uint32_t;
// No key: KEY_RESERVED.
inline constexpr EvdevCode kNoKey = 0;
// An XKB keycode is the evdev code plus this.
inline constexpr uint32_t kXkbKeycodeOffset = 8;

}  // namespace orvanta
