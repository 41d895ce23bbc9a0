// LibeiLibrary is the process's one copy of libei, the client side of an
// emulated-input connection (EIS: the desktop portal's ConnectToEIS hands
// one out), loaded at run time with dlopen so that the helper still starts
// where libei is missing. The types and functions the helper uses are
// declared here from libei's published interface, so the build needs no
// libei headers; libei_declarations_test.cc checks them against the real
// header wherever one is installed. Load may be called from any thread; the
// library, once loaded, is immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// libei's opaque objects; only pointers to them are used.
extern "C" {
struct ei;
struct ei_seat;
struct ei_device;
struct ei_event;
struct ei_keymap;
struct ei_region;
}

namespace orvanta {

// libei's event types that the helper acts on (enum ei_event_type).
enum class EiEventType : int {
  kConnect = 1,
  kDisconnect = 2,
  kSeatAdded = 3,
  kSeatRemoved = 4,
  kDeviceAdded = 5,
  kDeviceRemoved = 6,
  kDevicePaused = 7,
  kDeviceResumed = 8,
};

// libei's device capabilities (enum ei_device_capability), one bit each.
enum EiCapability : int {
  kEiPointer = 1 << 0,
  kEiPointerAbsolute = 1 << 1,
  kEiKeyboard = 1 << 2,
  kEiTouch = 1 << 3,
  kEiScroll = 1 << 4,
  kEiButton = 1 << 5,
};

// libei's keymap type of an XKB keymap (enum ei_keymap_type).
inline constexpr int kEiKeymapXkb = 1;

// One discrete wheel step in libei's scroll units.
inline constexpr int32_t kEiWheelStep = 120;

struct LibeiLibrary {
  // The soname opened.
  static constexpr const char* kSoname = "libei.so.1";

  // Loads libei once for the process; later calls give the same library.
  // Null, with the reason in *err, when it is missing or lacks a function.
  static const LibeiLibrary* Load(std::string* err);

  // The context.
  ei* (*newSender)(void* user_data) = nullptr;
  ei* (*unref)(ei*) = nullptr;
  void (*configureName)(ei*, const char* name) = nullptr;
  int (*setupBackendFd)(ei*, int fd) = nullptr;
  int (*getFd)(ei*) = nullptr;
  void (*dispatch)(ei*) = nullptr;
  ei_event* (*getEvent)(ei*) = nullptr;
  uint64_t (*now)(ei*) = nullptr;

  // Events.
  ei_event* (*eventUnref)(ei_event*) = nullptr;
  int (*eventGetType)(ei_event*) = nullptr;  // an EiEventType
  ei_seat* (*eventGetSeat)(ei_event*) = nullptr;
  ei_device* (*eventGetDevice)(ei_event*) = nullptr;

  // Seats: the capabilities to bind, ended by a null pointer.
  void (*seatBindCapabilities)(ei_seat*, ...) = nullptr;

  // Devices.
  ei_device* (*deviceRef)(ei_device*) = nullptr;
  ei_device* (*deviceUnref)(ei_device*) = nullptr;
  bool (*deviceHasCapability)(ei_device*, int capability) = nullptr;  // an EiCapability
  void (*deviceStartEmulating)(ei_device*, uint32_t sequence) = nullptr;
  ei_region* (*deviceGetRegion)(ei_device*, size_t index) = nullptr;
  ei_keymap* (*deviceKeyboardGetKeymap)(ei_device*) = nullptr;
  void (*devicePointerMotionAbsolute)(ei_device*, double x, double y) = nullptr;
  void (*deviceButtonButton)(ei_device*, uint32_t button, bool is_press) = nullptr;
  void (*deviceScrollDiscrete)(ei_device*, int32_t x, int32_t y) = nullptr;
  void (*deviceKeyboardKey)(ei_device*, uint32_t keycode, bool is_press) = nullptr;
  void (*deviceFrame)(ei_device*, uint64_t time) = nullptr;

  // Regions (logical pixels) and keymaps.
  uint32_t (*regionGetX)(ei_region*) = nullptr;
  uint32_t (*regionGetY)(ei_region*) = nullptr;
  uint32_t (*regionGetWidth)(ei_region*) = nullptr;
  uint32_t (*regionGetHeight)(ei_region*) = nullptr;
  int (*keymapGetType)(ei_keymap*) = nullptr;  // kEiKeymapXkb for XKB
  int (*keymapGetFd)(ei_keymap*) = nullptr;
  size_t (*keymapGetSize)(ei_keymap*) = nullptr;
};

}  // namespace orvanta
