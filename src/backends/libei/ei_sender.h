// EiSender makes the desktop's pointer and keyboard input through an
// emulated-input (EIS) connection with libei, as the sending side: the
// socket the remote-desktop portal's ConnectToEIS hands out. It binds the
// seat's absolute pointer, button, scroll and keyboard, waits for the
// devices to resume, and sends each operation followed by a frame. Absolute
// motion goes through the pointer's regions (one per monitor), and text is
// typed by the keys of the keymap the keyboard device brings. Not
// thread-safe: its owner (the portal's input) calls it under its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backends/common/layout_keys.h"
#include "backends/common/operation_result.h"
#include "backends/libei/device_regions.h"
#include "backends/libei/libei_library.h"

namespace orvanta {

class EiSender {
 public:
  // How long Connect waits for the devices.
  static constexpr int kReadyTimeLimitMs = 5000;

  // Speaks libei on `fd` (taken, closed in every case) as a sender named
  // `name`, and waits until the seat's devices are bound and resumed. Null
  // with the reason in *err when the connection ends first or no device
  // comes in time; a device that comes without a capability the helper uses
  // is logged.
  static std::unique_ptr<EiSender> Connect(const LibeiLibrary& lib, int fd, const char* name, std::string* err);
  ~EiSender();
  EiSender(const EiSender&) = delete;
  EiSender& operator=(const EiSender&) = delete;

  // Pixel x, y of a screen `width` by `height` pixels: the regions' box.
  InjectResult Move(int64_t x, int64_t y, int64_t width, int64_t height);
  // A Linux button code, pressed or released.
  InjectResult Button(uint32_t code, bool pressed);
  // One wheel step, down (towards the user) or up.
  InjectResult Wheel(bool down);
  // One key by Linux input event code.
  InjectResult Key(uint32_t code, bool pressed);
  // Types UTF-8 `text` by the keymap's keys, the modifiers held by Key let
  // go of around it; characters no key bears are left out and counted in
  // *missing.
  InjectResult Type(std::string_view text, int* missing);

  // The keyboard's keymap as XKB text, empty before one came.
  const std::string& KeymapText() const { return keymap_text_; }

 private:
  struct Device {
    ei_device* device = nullptr;  // a reference of ours
    int capabilities = 0;         // EiCapability bits
    bool resumed = false;
    std::vector<DeviceRegion> regions;
  };

  EiSender(const LibeiLibrary& lib, ei* context) : lib_(lib), context_(context) {}

  // Reads what libei received and acts on each event; never waits.
  void pump();
  void onEvent(ei_event* event);
  // The first resumed device with `capability`, null for none.
  Device* find(int capability);
  // The device for `capability` after pumping; kLost/kFailed when none.
  InjectResult deviceFor(int capability, Device** device);
  // Ends the events sent to `device` with a frame.
  void frame(Device& device);
  // Reads the keymap of keyboard `device` into keymap_text_ and keys_.
  void readKeymap(ei_device* device);
  // Whether every capability the helper uses has a resumed device.
  bool complete();
  // One key press or release on `keyboard`, framed.
  void sendKey(Device& keyboard, uint32_t code, bool pressed);

  const LibeiLibrary& lib_;
  ei* context_;
  bool connected_ = false;
  bool disconnected_ = false;
  bool seat_bound_ = false;
  uint32_t sequence_ = 0;
  std::vector<Device> devices_;
  std::string keymap_text_;
  std::unique_ptr<LayoutKeys> keys_;
  std::set<uint32_t> held_;  // key codes pressed and not released
};

}  // namespace orvanta
