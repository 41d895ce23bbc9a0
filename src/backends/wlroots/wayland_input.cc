#include "backends/wlroots/wayland_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "backends/common/evdev_code.h"
#include "backends/common/text_keymap.h"
#include "base/blocking_wait.h"
#include "base/fd.h"
#include "base/log.h"
#include "base/posix_error.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;

// How long a round trip waits for the compositor before it lets the thread's
// other work run (base/blocking_wait.h).
constexpr std::chrono::milliseconds kQuickAnswer{2};

// One wheel step, in the units a mouse wheel reports (degrees).
constexpr int kWheelStepValue = 15;

// libwayland writes its own messages to standard error, which may be the
// helper's log; what went wrong is reported from here instead.
void DiscardLibraryMessage(const char*, va_list) {}

uint32_t NowMs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t Clamp(int64_t value, int64_t high) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::min<int64_t>(high, UINT32_MAX)));
}

}  // namespace

struct WaylandInputState;

namespace {

// The outputs' events are done: the layout may have changed.
void OutputsChanged(WaylandInputState* state);

// One output's place in the layout, from xdg_output when the compositor has
// it (logical pixels), else from wl_output (mode divided by scale).
struct Output {
  WaylandInputState* state = nullptr;
  uint32_t name = 0;  // the registry's
  uint32_t version = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  int32_t x = 0, y = 0, transform = 0, scale = 1;
  int32_t modeWidth = 0, modeHeight = 0;
  bool logical = false;
  int32_t logicalX = 0, logicalY = 0, logicalWidth = 0, logicalHeight = 0;

  void Box(int64_t* left, int64_t* top, int64_t* width, int64_t* height) const {
    if (logical) {
      *left = logicalX;
      *top = logicalY;
      *width = logicalWidth;
      *height = logicalHeight;
      return;
    }
    int32_t s = scale > 0 ? scale : 1;
    bool turned = transform % 2 == 1;  // 90 or 270 degrees, flipped or not
    *left = x;
    *top = y;
    *width = (turned ? modeHeight : modeWidth) / s;
    *height = (turned ? modeWidth : modeHeight) / s;
  }
  // Not yet placed: its xdg_output has not told the logical box.
  bool Pending() const { return xdg != nullptr && !logical; }
};

// Listeners that only fill in plain fields.
void OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t transform) {
  auto* o = static_cast<Output*>(data);
  o->x = x;
  o->y = y;
  o->transform = transform;
}
void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto* o = static_cast<Output*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->modeWidth = width;
    o->modeHeight = height;
  }
}
void OnOutputDone(void* data, wl_output*) { OutputsChanged(static_cast<Output*>(data)->state); }
void OnScale(void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->scale = factor; }
void OnOutputText(void*, wl_output*, const char*) {}  // name, description (version 4)
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnOutputDone, OnScale, OnOutputText, OnOutputText};

void OnLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->logical = true;
  o->logicalX = x;
  o->logicalY = y;
}
void OnLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
  auto* o = static_cast<Output*>(data);
  o->logical = true;
  o->logicalWidth = width;
  o->logicalHeight = height;
}
// Sent by xdg-output before version 3; wl_output's done since.
void OnXdgDone(void* data, zxdg_output_v1*) { OutputsChanged(static_cast<Output*>(data)->state); }
void OnXdgName(void*, zxdg_output_v1*, const char*) {}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName,
                                                    OnXdgDescription};

void OnSyncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {OnSyncDone};

// Sends a sync on `queue` (the default queue when null) and reads and
// dispatches that queue until it answers. 1 when it did, 0 when the time
// limit passed first, -1 when the connection failed. Safe beside another
// thread that reads the same connection.
int RoundTrip(wl_display* display, wl_event_queue* queue, int limit_ms) {
  bool done = false;
  wl_callback* callback;
  if (queue) {
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    if (!wrapper) return -1;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    callback = wl_display_sync(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
  } else {
    callback = wl_display_sync(display);
  }
  if (!callback) return -1;
  wl_callback_add_listener(callback, &kSyncListener, &done);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  int result = 1;
  while (!done) {
    if (queue ? wl_display_prepare_read_queue(display, queue) != 0 : wl_display_prepare_read(display) != 0) {
      int n = queue ? wl_display_dispatch_queue_pending(display, queue) : wl_display_dispatch_pending(display);
      if (n < 0) {
        result = -1;
        break;
      }
      continue;
    }
    // A full socket buffer is flushed again by the next pass.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      result = -1;
      break;
    }
    // The compositor answers within microseconds; one that takes longer is
    // waited for through the thread's wait hook, so that a session keeps
    // writing to its browser meanwhile.
    const int fd = wl_display_get_fd(display);
    if (!PollReadable(fd, std::min(deadline, Clock::now() + kQuickAnswer)) && !WaitReadable(fd, deadline)) {
      wl_display_cancel_read(display);
      result = 0;
      break;
    }
    if (wl_display_read_events(display) < 0) {
      result = -1;
      break;
    }
    int d = queue ? wl_display_dispatch_queue_pending(display, queue) : wl_display_dispatch_pending(display);
    if (d < 0) {
      result = -1;
      break;
    }
  }
  // Unanswered, its late answer is dropped with it.
  wl_callback_destroy(callback);
  return result;
}

// The text in a keymap file the compositor hands over.
std::string ReadKeymapFile(int fd, uint32_t size) {
  std::string text;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map != MAP_FAILED) {
    const char* chars = static_cast<const char*>(map);
    text.assign(chars, ::strnlen(chars, size));
    ::munmap(map, size);
  }
  return text;
}

}  // namespace

struct WaylandInputState {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  uint32_t seatVersion = 0;
  uint32_t seatCapabilities = 0;
  wl_keyboard* seatKeyboard = nullptr;  // only to read the user's keymap
  std::string seatKeymap;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zxdg_output_manager_v1* xdgOutputManager = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  bool opened = false;  // new globals other than outputs are ignored from then on
  // The extent last told, once Open has read the layout (on the reader
  // thread from then on).
  std::function<void(int64_t width, int64_t height)> layoutChanged;
  bool following = false;
  int64_t toldWidth = 0;
  int64_t toldHeight = 0;

  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  wl_event_queue* queue = nullptr;  // the operations' round trips
  int wakeFd = -1;                  // tells the reader thread to stop

  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;  // the user's, for modifier state
  xkb_state* keys = nullptr;     // what the helper holds pressed
  std::string keymapText;        // uploaded whenever a text keymap is done
  uint32_t sentMods[4] = {0, 0, 0, 0};
  std::atomic<bool> lost{false};
  bool lostLogged = false;

  ~WaylandInputState() {
    if (keys) xkb_state_unref(keys);
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
    if (!display) return;
    if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (seatKeyboard) wl_keyboard_destroy(seatKeyboard);
    for (auto& o : outputs) DestroyOutput(*o);
    if (xdgOutputManager) zxdg_output_manager_v1_destroy(xdgOutputManager);
    if (pointerManager) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
    if (keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    wl_display_flush(display);
    if (queue) wl_event_queue_destroy(queue);
    wl_display_disconnect(display);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void AddOutput(wl_output* output, uint32_t name, uint32_t version) {
    auto o = std::make_unique<Output>();
    o->state = this;
    o->name = name;
    o->version = version;
    o->output = output;
    wl_output_add_listener(output, &kOutputListener, o.get());
    outputs.push_back(std::move(o));
    if (xdgOutputManager) FollowLogicalBox(*outputs.back());
  }

  void FollowLogicalBox(Output& o) {
    o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputManager, o.output);
    zxdg_output_v1_add_listener(o.xdg, &kXdgOutputListener, &o);
  }

  static void DestroyOutput(Output& o) {
    if (o.xdg) zxdg_output_v1_destroy(o.xdg);
    if (o.version >= WL_OUTPUT_RELEASE_SINCE_VERSION)
      wl_output_release(o.output);
    else
      wl_output_destroy(o.output);
  }

  // The output the registry names `name` is gone.
  void RemoveOutput(uint32_t name) {
    auto gone = std::find_if(outputs.begin(), outputs.end(), [name](const auto& o) { return o->name == name; });
    if (gone == outputs.end()) return;
    DestroyOutput(**gone);
    outputs.erase(gone);
    OutputsChanged(this);
  }

  // Tells the layout's extent when it differs from the one last told; an
  // empty layout (no output left) is remembered, not told.
  void TellExtent() {
    if (!following) return;
    int64_t width, height;
    Extent(&width, &height);
    if (width == toldWidth && height == toldHeight) return;
    toldWidth = width;
    toldHeight = height;
    if (layoutChanged && width > 0 && height > 0) layoutChanged(width, height);
  }

  // The bounding box of every output placed, or 0 by 0.
  void Extent(int64_t* width, int64_t* height) const {
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (const auto& o : outputs) {
      if (o->Pending()) continue;
      int64_t x, y, w, h;
      o->Box(&x, &y, &w, &h);
      if (w <= 0 || h <= 0) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x + w);
      bottom = std::max(bottom, y + h);
    }
    *width = right > left ? right - left : 0;
    *height = bottom > top ? bottom - top : 0;
  }

  void UploadKeymap(const std::string& text) {
    int fd = static_cast<int>(::memfd_create("orvanta-keymap", MFD_CLOEXEC));
    if (fd < 0) return;             // the keys that follow then fail in the compositor's eyes only
    size_t size = text.size() + 1;  // with the terminating NUL, as compositors send them
    WriteAll(fd, std::string_view(text.c_str(), size));
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
    ::close(fd);  // libwayland sent its own copy
  }

  void SendModifiers(const uint32_t mods[4]) {
    zwp_virtual_keyboard_v1_modifiers(keyboard, mods[0], mods[1], mods[2], mods[3]);
    std::copy(mods, mods + 4, sentMods);
  }

  // The modifier state of the keys held, sent when it changed (or always).
  void SyncModifiers(bool always) {
    const uint32_t mods[4] = {
        xkb_state_serialize_mods(keys, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(keys, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(keys, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(keys, XKB_STATE_LAYOUT_EFFECTIVE),
    };
    if (always || !std::equal(mods, mods + 4, sentMods)) SendModifiers(mods);
  }
};

namespace {

void OutputsChanged(WaylandInputState* state) { state->TellExtent(); }

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto* s = static_cast<WaylandInputState*>(data);
  auto bind = [&](const wl_interface* iface, uint32_t highest) {
    return wl_registry_bind(registry, name, iface, std::min(version, highest));
  };
  // Outputs come and go while the helper runs.
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    s->AddOutput(static_cast<wl_output*>(bind(&wl_output_interface, 3)), name, std::min(version, 3u));
    return;
  }
  if (s->opened) return;
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s->seat) {
    s->seatVersion = std::min(version, 5u);
    s->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    s->xdgOutputManager = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    s->pointerManager =
        static_cast<zwlr_virtual_pointer_manager_v1*>(bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    s->keyboardManager =
        static_cast<zwp_virtual_keyboard_manager_v1*>(bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
void OnGlobalRemove(void* data, wl_registry*, uint32_t name) {
  static_cast<WaylandInputState*>(data)->RemoveOutput(name);
}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  static_cast<WaylandInputState*>(data)->seatCapabilities = capabilities;
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

void OnKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto* s = static_cast<WaylandInputState*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) s->seatKeymap = ReadKeymapFile(fd, size);
  ::close(fd);
}
void OnEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void OnLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void OnRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter, OnLeave, OnKey, OnModifiers, OnRepeatInfo};

std::string ProtocolError(wl_display* display) {
  int code = wl_display_get_error(display);
  if (code != EPROTO) return PosixError("wayland connection", code);
  const wl_interface* iface = nullptr;
  uint32_t id = 0;
  uint32_t error = wl_display_get_protocol_error(display, &iface, &id);
  return std::string("protocol error ") + std::to_string(error) + " on " +
         (iface ? iface->name : "an unknown interface");
}

}  // namespace

WaylandInput::WaylandInput() = default;

WaylandInput::~WaylandInput() {
  if (reader_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(state_->wakeFd, &one, sizeof one);
    reader_.join();
  }
}

// The user's keymap, when the seat has a keyboard.
void WaylandInput::readSeatKeymap(WaylandInputState& s) {
  if ((s.seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return;
  s.seatKeyboard = wl_seat_get_keyboard(s.seat);
  wl_keyboard_add_listener(s.seatKeyboard, &kKeyboardListener, &s);
  RoundTrip(s.display, nullptr, kAnswerTimeLimitMs);
  if (s.seatVersion >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
    wl_keyboard_release(s.seatKeyboard);
  else
    wl_keyboard_destroy(s.seatKeyboard);
  s.seatKeyboard = nullptr;
  seat_keymap_ = s.seatKeymap;
}

VirtualInput::OpenResult WaylandInput::Open(int64_t* width, int64_t* height, std::string* why) {
  *width = 0;
  *height = 0;
  auto s = std::make_unique<WaylandInputState>();
  const OpenResult connected = connect(*s, width, height, why);
  if (connected != OpenResult::kReady) return connected;
  if (!compileKeymap(*s, why) || !createDevices(*s, why)) return OpenResult::kNotOffered;
  // The layout as it is now; the reader tells each change from here on.
  s->Extent(width, height);
  s->toldWidth = *width;
  s->toldHeight = *height;
  s->layoutChanged = layout_changed_;
  s->following = true;
  state_ = std::move(s);
  // The reader takes no signal: the process decides where SIGTERM and the
  // rest go (a thread started now would inherit today's mask, before the
  // helper blocks them everywhere but in its own watcher).
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  reader_ = std::thread([this] { readEvents(); });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return OpenResult::kReady;
}

VirtualInput::OpenResult WaylandInput::connect(State& s, int64_t* width, int64_t* height, std::string* why) {
  wl_log_set_handler_client(DiscardLibraryMessage);
  s.display = wl_display_connect(nullptr);
  if (!s.display) {
    *why = "no Wayland compositor answered";
    return OpenResult::kNoCompositor;
  }
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &kRegistryListener, &s);
  // Globals; then what the bound objects announce (seat capabilities, the
  // outputs' geometry).
  if (RoundTrip(s.display, nullptr, kAnswerTimeLimitMs) != 1) {
    *why = "the Wayland compositor did not answer";
    return OpenResult::kNoCompositor;
  }
  if (s.seat) wl_seat_add_listener(s.seat, &kSeatListener, &s);
  // The manager may have come after some outputs.
  if (s.xdgOutputManager) {
    for (auto& o : s.outputs) {
      if (!o->xdg) s.FollowLogicalBox(*o);
    }
  }
  if (RoundTrip(s.display, nullptr, kAnswerTimeLimitMs) != 1) {
    *why = "the Wayland compositor did not answer";
    return OpenResult::kNoCompositor;
  }
  s.opened = true;
  // Told to any client: what the helper uses even where it cannot inject
  // through this connection (the desktop portal then needs them).
  s.Extent(width, height);
  if (s.seat) readSeatKeymap(s);
  if (!s.pointerManager) {
    *why = "the compositor offers no zwlr_virtual_pointer_manager_v1";
    return OpenResult::kNotOffered;
  }
  if (!s.keyboardManager) {
    *why = "the compositor offers no zwp_virtual_keyboard_manager_v1";
    return OpenResult::kNotOffered;
  }
  if (!s.seat) {
    *why = "the compositor offers no seat";
    return OpenResult::kNotOffered;
  }
  return OpenResult::kReady;
}

bool WaylandInput::compileKeymap(State& s, std::string* why) {
  // With the user's keymap (read by connect) keys mean what they mean on the
  // user's own keyboard.
  s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (s.xkb && !s.seatKeymap.empty()) {
    s.keymap =
        xkb_keymap_new_from_string(s.xkb, s.seatKeymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  // Otherwise the default layout (XKB_DEFAULT_LAYOUT and the rest, as the
  // compositor itself reads them).
  if (s.xkb && !s.keymap) s.keymap = xkb_keymap_new_from_names(s.xkb, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!s.keymap) {
    *why = "no keymap could be compiled (xkbcommon)";
    return false;
  }
  char* text = xkb_keymap_get_as_string(s.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text) {
    s.keymapText = text;
    std::free(text);
  }
  s.keys = xkb_state_new(s.keymap);
  if (s.keymapText.empty() || !s.keys) {
    *why = "no keymap could be compiled (xkbcommon)";
    return false;
  }
  return true;
}

bool WaylandInput::createDevices(State& s, std::string* why) {
  s.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s.pointerManager, s.seat);
  s.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s.keyboardManager, s.seat);
  s.UploadKeymap(s.keymapText);
  s.SendModifiers(s.sentMods);
  if (RoundTrip(s.display, nullptr, kAnswerTimeLimitMs) != 1) {
    *why = "the compositor refused the virtual devices: " + ProtocolError(s.display);
    return false;
  }
  s.queue = wl_display_create_queue(s.display);
  s.wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (!s.queue || s.wakeFd < 0) {
    *why = PosixError("eventfd", errno);
    return false;
  }
  return true;
}

// Reads the connection and dispatches the default queue (the outputs' and
// the registry's events) until told to stop or the connection fails. The
// operations' round trips read the same connection meanwhile; libwayland
// hands each event to its queue.
void WaylandInput::readEvents() {
  WaylandInputState& s = *state_;
  for (;;) {
    while (wl_display_prepare_read(s.display) != 0) {
      if (wl_display_dispatch_pending(s.display) < 0) {
        s.lost = true;
        return;
      }
    }
    wl_display_flush(s.display);
    pollfd p[2] = {{wl_display_get_fd(s.display), POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) {
      wl_display_cancel_read(s.display);
      continue;
    }
    if (n < 0 || (p[1].revents & POLLIN)) {
      wl_display_cancel_read(s.display);
      return;
    }
    if (wl_display_read_events(s.display) < 0 || wl_display_dispatch_pending(s.display) < 0) {
      s.lost = true;
      return;
    }
  }
}

template <typename Send>
InjectResult WaylandInput::operate(Send send) {
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  if (!state_) return InjectResult::kFailed;
  WaylandInputState& s = *state_;
  if (!s.lost) {
    send(s);
    int answer = RoundTrip(s.display, s.queue, kAnswerTimeLimitMs);
    if (answer == 1) return InjectResult::kOk;
    if (answer == 0) return InjectResult::kFailed;  // slow, not gone
    s.lost = true;
  }
  if (!s.lostLogged) {
    s.lostLogged = true;
    Logf("WARNING: wayland virtual input lost: %s", ProtocolError(s.display).c_str());
  }
  return InjectResult::kFailed;
}

InjectResult WaylandInput::Move(int64_t x, int64_t y, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return InjectResult::kFailed;
  return operate([&](WaylandInputState& s) {
    zwlr_virtual_pointer_v1_motion_absolute(s.pointer, NowMs(), Clamp(x, width), Clamp(y, height), Clamp(width, width),
                                            Clamp(height, height));
    zwlr_virtual_pointer_v1_frame(s.pointer);
  });
}

InjectResult WaylandInput::Button(uint32_t code, bool pressed) {
  return operate([&](WaylandInputState& s) {
    zwlr_virtual_pointer_v1_button(s.pointer, NowMs(), code,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(s.pointer);
  });
}

InjectResult WaylandInput::Wheel(bool down) {
  return operate([&](WaylandInputState& s) {
    const int steps = down ? 1 : -1;
    zwlr_virtual_pointer_v1_axis_source(s.pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(s.pointer, NowMs(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_int(steps * kWheelStepValue), steps);
    zwlr_virtual_pointer_v1_frame(s.pointer);
  });
}

InjectResult WaylandInput::Key(uint32_t code, bool pressed) {
  return operate([&](WaylandInputState& s) {
    zwp_virtual_keyboard_v1_key(s.keyboard, NowMs(), code,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The compositor takes modifier state only from this request.
    xkb_state_update_key(s.keys, code + kXkbKeycodeOffset, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    s.SyncModifiers(false);
  });
}

InjectResult WaylandInput::Type(std::string_view text) {
  std::vector<TextChunk> chunks = PlanText(text);
  if (chunks.empty()) return InjectResult::kOk;
  return operate([&](WaylandInputState& s) {
    static constexpr uint32_t kNoModifiers[4] = {0, 0, 0, 0};
    for (const TextChunk& chunk : chunks) {
      s.UploadKeymap(chunk.keymap);
      s.SendModifiers(kNoModifiers);
      for (uint32_t code : chunk.codes) {
        zwp_virtual_keyboard_v1_key(s.keyboard, NowMs(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(s.keyboard, NowMs(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
      }
    }
    // The user's keymap again, with the modifiers the helper still holds.
    s.UploadKeymap(s.keymapText);
    s.SyncModifiers(true);
  });
}

}  // namespace orvanta
