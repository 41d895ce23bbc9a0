// VirtualInput makes pointer and keyboard input in-process through virtual
// devices of the compositor, by Linux input event codes: the effects of the
// ydotool runs (see tools/ydotool.h) without a daemon or root. The input
// handler opens one at start-up on Wayland and drives it afterwards.
// Implementations serialise their own calls, so any session thread may call
// at any time once Open has succeeded. They answer kOk or kFailed; kLost
// means the devices are gone for good (the user took the permission back)
// and the caller goes on without them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "backends/common/operation_result.h"

namespace orvanta {

// Linux input event codes of the three pointer buttons.
inline constexpr uint32_t kButtonLeft = 0x110;
inline constexpr uint32_t kButtonRight = 0x111;
inline constexpr uint32_t kButtonMiddle = 0x112;

class VirtualInput {
 public:
  enum class OpenResult {
    kReady,         // both devices exist; the extent is known
    kNoCompositor,  // no Wayland socket answered
    kNotOffered,    // a compositor answered but offers no virtual devices
  };

  virtual ~VirtualInput() = default;

  // Connects to the session's compositor and creates the devices, once, on
  // the start-up thread. *width and *height hold the extent of the output
  // layout, when known (otherwise 0); unless kReady, *why says what was
  // missing.
  virtual OpenResult Open(int64_t* width, int64_t* height, std::string* why) = 0;
  // Where a device that follows the output layout reports its new extent
  // after Open (outputs added, removed, moved, rescaled), on a thread of its
  // own; set before Open. Devices that do not follow it ignore this.
  virtual void OnLayoutChange(std::function<void(int64_t width, int64_t height)> changed) { (void)changed; }

  // Pointer to pixel x, y of an output layout `width` by `height` pixels
  // large (the screen size the handler uses), clamped to it.
  virtual InjectResult Move(int64_t x, int64_t y, int64_t width, int64_t height) = 0;
  // One of the button codes above, pressed or released.
  virtual InjectResult Button(uint32_t code, bool pressed) = 0;
  // One wheel step, down or up.
  virtual InjectResult Wheel(bool down) = 0;
  // One key by Linux input event code, pressed or released; the modifier
  // state that follows from the keys held is sent with it.
  virtual InjectResult Key(uint32_t code, bool pressed) = 0;
  // Types UTF-8 `text` as it is (any character), held modifiers cleared
  // around it; a byte that begins no well-formed character types U+FFFD.
  virtual InjectResult Type(std::string_view text) = 0;
};

}  // namespace orvanta
