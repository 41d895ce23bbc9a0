// The helper declares the part of libei it uses itself (libei_library.h), so
// that it builds where libei is not packaged. Where libei's header is
// installed, this checks each declaration against it: every function's
// type (an enum taken as an int of its size) and every enum value, at
// compile time: the file compiles only when they agree.
#include <libei.h>

#include <type_traits>

#include "backends/libei/libei_library.h"

namespace orvanta {
namespace {

// An enum as the int it is passed as; anything else as it is.
template <typename T>
using AsPassed = std::conditional_t<std::is_enum_v<T>, int, T>;

template <typename F>
struct Shape;
template <typename R, typename... A>
struct Shape<R (*)(A...)> {
  using type = AsPassed<R> (*)(AsPassed<A>...);
};
template <typename R, typename... A>
struct Shape<R (*)(A..., ...)> {
  using type = AsPassed<R> (*)(AsPassed<A>..., ...);
};

template <typename Ours, typename Theirs>
constexpr bool kSame = std::is_same_v<Ours, typename Shape<Theirs>::type>;

#define ORVANTA_CHECK(member, function) \
  static_assert(kSame<decltype(LibeiLibrary::member), decltype(&function)>, #function)

ORVANTA_CHECK(newSender, ei_new_sender);
ORVANTA_CHECK(unref, ei_unref);
ORVANTA_CHECK(configureName, ei_configure_name);
ORVANTA_CHECK(setupBackendFd, ei_setup_backend_fd);
ORVANTA_CHECK(getFd, ei_get_fd);
ORVANTA_CHECK(dispatch, ei_dispatch);
ORVANTA_CHECK(getEvent, ei_get_event);
ORVANTA_CHECK(now, ei_now);
ORVANTA_CHECK(eventUnref, ei_event_unref);
ORVANTA_CHECK(eventGetType, ei_event_get_type);
ORVANTA_CHECK(eventGetSeat, ei_event_get_seat);
ORVANTA_CHECK(eventGetDevice, ei_event_get_device);
// Its sentinel attribute is not part of a type, which the compiler notes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
ORVANTA_CHECK(seatBindCapabilities, ei_seat_bind_capabilities);
#pragma GCC diagnostic pop
ORVANTA_CHECK(deviceRef, ei_device_ref);
ORVANTA_CHECK(deviceUnref, ei_device_unref);
ORVANTA_CHECK(deviceHasCapability, ei_device_has_capability);
ORVANTA_CHECK(deviceStartEmulating, ei_device_start_emulating);
ORVANTA_CHECK(deviceGetRegion, ei_device_get_region);
ORVANTA_CHECK(deviceKeyboardGetKeymap, ei_device_keyboard_get_keymap);
ORVANTA_CHECK(devicePointerMotionAbsolute, ei_device_pointer_motion_absolute);
ORVANTA_CHECK(deviceButtonButton, ei_device_button_button);
ORVANTA_CHECK(deviceScrollDiscrete, ei_device_scroll_discrete);
ORVANTA_CHECK(deviceKeyboardKey, ei_device_keyboard_key);
ORVANTA_CHECK(deviceFrame, ei_device_frame);
ORVANTA_CHECK(regionGetX, ei_region_get_x);
ORVANTA_CHECK(regionGetY, ei_region_get_y);
ORVANTA_CHECK(regionGetWidth, ei_region_get_width);
ORVANTA_CHECK(regionGetHeight, ei_region_get_height);
ORVANTA_CHECK(keymapGetType, ei_keymap_get_type);
ORVANTA_CHECK(keymapGetFd, ei_keymap_get_fd);
ORVANTA_CHECK(keymapGetSize, ei_keymap_get_size);
#undef ORVANTA_CHECK

static_assert(sizeof(enum ei_event_type) == sizeof(int));
static_assert(sizeof(enum ei_device_capability) == sizeof(int));
static_assert(sizeof(enum ei_keymap_type) == sizeof(int));

// The enum values.
static_assert(EI_EVENT_CONNECT == static_cast<int>(EiEventType::kConnect));
static_assert(EI_EVENT_DISCONNECT == static_cast<int>(EiEventType::kDisconnect));
static_assert(EI_EVENT_SEAT_ADDED == static_cast<int>(EiEventType::kSeatAdded));
static_assert(EI_EVENT_SEAT_REMOVED == static_cast<int>(EiEventType::kSeatRemoved));
static_assert(EI_EVENT_DEVICE_ADDED == static_cast<int>(EiEventType::kDeviceAdded));
static_assert(EI_EVENT_DEVICE_REMOVED == static_cast<int>(EiEventType::kDeviceRemoved));
static_assert(EI_EVENT_DEVICE_PAUSED == static_cast<int>(EiEventType::kDevicePaused));
static_assert(EI_EVENT_DEVICE_RESUMED == static_cast<int>(EiEventType::kDeviceResumed));
static_assert(static_cast<int>(EI_DEVICE_CAP_POINTER) == kEiPointer);
static_assert(static_cast<int>(EI_DEVICE_CAP_POINTER_ABSOLUTE) == kEiPointerAbsolute);
static_assert(static_cast<int>(EI_DEVICE_CAP_KEYBOARD) == kEiKeyboard);
static_assert(static_cast<int>(EI_DEVICE_CAP_TOUCH) == kEiTouch);
static_assert(static_cast<int>(EI_DEVICE_CAP_SCROLL) == kEiScroll);
static_assert(static_cast<int>(EI_DEVICE_CAP_BUTTON) == kEiButton);
static_assert(EI_KEYMAP_TYPE_XKB == kEiKeymapXkb);

}  // namespace
}  // namespace orvanta
