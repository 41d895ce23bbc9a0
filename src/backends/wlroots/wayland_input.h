// WaylandInput is the VirtualInput of wlroots compositors (sway, Hyprland,
// river, labwc, Wayfire): a Wayland connection of the helper's own with one
// virtual pointer (zwlr_virtual_pointer_manager_v1) and one virtual keyboard
// (zwp_virtual_keyboard_manager_v1), both kept for the life of the process
// (a device made per event loses events while windows rebind to it). A
// thread of its own reads the connection; operations come from any session
// thread, one at a time under one mutex, and each returns once the
// compositor has handled it (a round trip). The reader thread follows the
// outputs (added, removed, moved, rescaled) and reports the layout's extent. A compositor that goes away is
// given up for good: one warning, and every later operation fails.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "backends/common/virtual_input.h"

namespace orvanta {

struct WaylandInputState;

class WaylandInput : public VirtualInput {
 public:
  // A compositor that takes longer than this to answer a round trip counts
  // as not answering (at start-up) or fails the operation.
  static constexpr int kAnswerTimeLimitMs = 5000;

  WaylandInput();
  // Stops the reader thread, destroys the devices and disconnects.
  ~WaylandInput() override;
  WaylandInput(const WaylandInput&) = delete;
  WaylandInput& operator=(const WaylandInput&) = delete;

  // Connects to the compositor that WAYLAND_DISPLAY (or WAYLAND_SOCKET)
  // names; libwayland's own messages are not shown. Call once.
  OpenResult Open(int64_t* width, int64_t* height, std::string* why) override;
  // The extent of every output (xdg-output's logical boxes, else wl_output's
  // mode over its scale), told on the reader thread each time it changes.
  void OnLayoutChange(std::function<void(int64_t width, int64_t height)> changed) override {
    layout_changed_ = std::move(changed);
  }

  // The keymap the compositor told the seat's keyboards at Open (XKB text),
  // also when Open did not answer kReady; empty when it told none.
  const std::string& SeatKeymap() const { return seat_keymap_; }

  InjectResult Move(int64_t x, int64_t y, int64_t width, int64_t height) override;
  InjectResult Button(uint32_t code, bool pressed) override;
  InjectResult Wheel(bool down) override;
  InjectResult Key(uint32_t code, bool pressed) override;
  InjectResult Type(std::string_view text) override;

 private:
  using State = WaylandInputState;
  // Runs `send` (which makes requests) under the lock, then waits for the
  // compositor to have handled them.
  template <typename Send>
  InjectResult operate(Send send);
  void readEvents();
  // Open's steps. Connects and reads what the compositor offers (the
  // outputs' extent, the seat's keymap); kReady when it offers both devices.
  OpenResult connect(State& s, int64_t* width, int64_t* height, std::string* why);
  // The keymap the virtual keyboard gets: the seat's, else the default.
  static bool compileKeymap(State& s, std::string* why);
  // The virtual pointer and keyboard, and the queue the operations wait on.
  static bool createDevices(State& s, std::string* why);
  // Stores the seat keyboard's keymap in the state and in seat_keymap_.
  void readSeatKeymap(State& s);

  std::timed_mutex mutex_;        // locked with LockWithWaits (base/blocking_wait.h)
  std::unique_ptr<State> state_;  // its devices and keyboard state under mutex_
  std::thread reader_;
  std::string seat_keymap_;                                            // set by Open
  std::function<void(int64_t width, int64_t height)> layout_changed_;  // set before Open
};

}  // namespace orvanta
