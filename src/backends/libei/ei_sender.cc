/*
 * Runs the sending side of a libei connection, from handshake to single input operations. State
 * changes arrive as events, and no thread reads them: Connect pumps until the devices are ready,
 * and afterwards each operation pumps again through deviceFor before it looks up a device. The
 * event handler keeps devices_, keymap_text_ and keys_ current. An operation therefore sees
 * removals and pauses received so far, sends through the first resumed device with the capability,
 * and ends with a frame.
 */
#include "backends/libei/ei_sender.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/blocking_wait.h"
#include "base/log.h"
#include "base/utf8_text.h"

namespace orvanta {
namespace {

// The capabilities the helper binds and uses.
constexpr int kUsed = kEiPointerAbsolute | kEiButton | kEiScroll | kEiKeyboard;
// libei answers for one capability at a time, so onEvent asks for each of these and collects the
// yeses into a bit mask.
constexpr int kEachCapability[] = {kEiPointer, kEiPointerAbsolute, kEiKeyboard, kEiTouch, kEiScroll, kEiButton};
// Linux codes of the modifier keys, let go of around typed text.
constexpr uint32_t kModifierCodes[] = {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT,
                                       KEY_LEFTALT,  KEY_RIGHTALT,  KEY_LEFTMETA,  KEY_RIGHTMETA};

}  // namespace

// Pumps and sleeps in turns until every used capability has a resumed device, the connection ends,
// or the time runs out. At the deadline an absolute pointer or a keyboard alone is enough to go
// on.
std::unique_ptr<EiSender> EiSender::Connect(const LibeiLibrary& lib, int fd, const char* name, std::string* err) {
  ei* context = lib.newSender(nullptr);
  if (context == nullptr) {
    ::close(fd);
    *err = "libei made no context";
    return nullptr;
  }
  // The name goes to the desktop in the handshake, so it is set before the socket is handed over.
  lib.configureName(context, name);
  // libei owns the socket from here on.
  if (int r = lib.setupBackendFd(context, fd); r < 0) {
    lib.unref(context);
    *err = std::string("libei refused the input stream: ") + std::strerror(-r);
    return nullptr;
  }
  // From here the destructor releases the context, so the early returns below need no cleanup of
  // their own.
  std::unique_ptr<EiSender> sender(new EiSender(lib, context));
  const auto deadline = WaitClock::now() + std::chrono::milliseconds(kReadyTimeLimitMs);
  while (true) {
    // Pumping comes before the checks, so events that arrived during the last wait still count
    // when the deadline has just passed.
    sender->pump();
    if (sender->disconnected_) {
      *err = "the desktop closed the input stream";
      return nullptr;
    }
    if (sender->complete()) break;
    if (WaitClock::now() >= deadline) {
      if (sender->find(kEiPointerAbsolute) == nullptr && sender->find(kEiKeyboard) == nullptr) {
        *err = sender->connected_ ? "the input stream gave no pointer or keyboard"
                                  : "the desktop did not answer on the input stream";
        return nullptr;
      }
      break;
    }
    WaitReadable(lib.getFd(context), deadline);
  }
  // Only a warning: operations needing that capability return kFailed until a device with it
  // resumes, which a later pump can still notice.
  for (int capability : {kEiPointerAbsolute, kEiButton, kEiScroll, kEiKeyboard}) {
    if (sender->find(capability) == nullptr) {
      Logf("WARNING: desktop portal: the input stream gave no device with capability %d", capability);
    }
  }
  return sender;
}

// The device references are given back before the context they belong to.
EiSender::~EiSender() {
  for (Device& d : devices_) lib_.deviceUnref(d.device);
  lib_.unref(context_);
}

// Capabilities may be spread over several devices, so their bits are joined first. A resumed
// pointer device with absolute motion, button and scroll (2 + 32 + 16 = 50) and a resumed keyboard
// (4) give 54, which is kUsed.
bool EiSender::complete() {
  int resumed = 0;
  for (const Device& d : devices_) {
    if (d.resumed) resumed |= d.capabilities;
  }
  return (resumed & kUsed) == kUsed;
}

// dispatch reads the socket, then the queue is emptied. Each event is released right after its
// handling, so whatever must outlive it needs a reference of its own.
void EiSender::pump() {
  lib_.dispatch(context_);
  while (ei_event* event = lib_.getEvent(context_)) {
    onEvent(event);
    lib_.eventUnref(event);
  }
}

void EiSender::onEvent(ei_event* event) {
  const auto type = static_cast<EiEventType>(lib_.eventGetType(event));
  switch (type) {
    case EiEventType::kConnect:
      connected_ = true;
      return;
    case EiEventType::kDisconnect:
      disconnected_ = true;
      return;
    case EiEventType::kSeatAdded:
      // One seat is enough: the desktop's.
      if (!seat_bound_) {
        seat_bound_ = true;
        // A variadic call: the null pointer ends the list.
        lib_.seatBindCapabilities(lib_.eventGetSeat(event), kEiPointerAbsolute, kEiButton, kEiScroll, kEiKeyboard,
                                  nullptr);
      }
      return;
    case EiEventType::kDeviceAdded: {
      Device d;
      // Our own reference keeps the device alive after the event is released; kDeviceRemoved or
      // the destructor gives it back.
      d.device = lib_.deviceRef(lib_.eventGetDevice(event));
      for (int capability : kEachCapability) {
        if (lib_.deviceHasCapability(d.device, capability)) d.capabilities |= capability;
      }
      // Regions are read by index until libei returns null. They are stored as doubles, the form
      // MapToRegions takes.
      for (size_t i = 0; ei_region* r = lib_.deviceGetRegion(d.device, i); ++i) {
        d.regions.push_back({static_cast<double>(lib_.regionGetX(r)), static_cast<double>(lib_.regionGetY(r)),
                             static_cast<double>(lib_.regionGetWidth(r)),
                             static_cast<double>(lib_.regionGetHeight(r))});
      }
      if ((d.capabilities & kEiKeyboard) != 0) readKeymap(d.device);
      // The device is stored with resumed false, so find skips it until its kDeviceResumed event.
      devices_.push_back(std::move(d));
      return;
    }
    default:
      break;
  }
  // The remaining events concern a device already stored, matched by its pointer; one that is not
  // in devices_ is ignored.
  ei_device* device = lib_.eventGetDevice(event);
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.device == device; });
  if (it == devices_.end()) return;
  switch (type) {
    case EiEventType::kDeviceRemoved:
      lib_.deviceUnref(it->device);
      devices_.erase(it);
      break;
    case EiEventType::kDevicePaused:
      it->resumed = false;
      break;
    case EiEventType::kDeviceResumed:
      it->resumed = true;
      // libei takes input from a device only after emulation has started, and a pause ends that,
      // so it is started at every resume. The sequence number grows each time, from 1.
      lib_.deviceStartEmulating(it->device, ++sequence_);
      break;
    default:
      break;
  }
}

// Each early return leaves the previous keymap and keys as they were.
void EiSender::readKeymap(ei_device* device) {
  ei_keymap* keymap = lib_.deviceKeyboardGetKeymap(device);
  if (keymap == nullptr || lib_.keymapGetType(keymap) != kEiKeymapXkb) return;
  const int fd = lib_.keymapGetFd(keymap);
  const size_t size = lib_.keymapGetSize(keymap);
  if (fd < 0 || size == 0) return;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return;
  const char* text = static_cast<const char*>(data);
  // strnlen stops at a terminating zero or at the mapped size, whichever comes first. The text is
  // copied because the mapping goes away next.
  keymap_text_.assign(text, ::strnlen(text, size));
  ::munmap(data, size);
  // A keymap that does not compile leaves keys_ null, and Type then falls back to the default
  // layout.
  keys_ = LayoutKeys::FromText(keymap_text_);
  if (keys_ == nullptr) Logf("WARNING: desktop portal: the input stream's keymap does not compile");
}

// The pointer leads into devices_, so it holds only until the next pump, which may add or erase
// elements.
EiSender::Device* EiSender::find(int capability) {
  for (Device& d : devices_) {
    if (d.resumed && (d.capabilities & capability) != 0) return &d;
  }
  return nullptr;
}

// Once the connection has ended, every later call gives kLost, as disconnected_ is never reset.
// kFailed can pass, when a device resumes.
InjectResult EiSender::deviceFor(int capability, Device** device) {
  pump();
  if (disconnected_) return InjectResult::kLost;
  *device = find(capability);
  return *device != nullptr ? InjectResult::kOk : InjectResult::kFailed;
}

void EiSender::frame(Device& device) { lib_.deviceFrame(device.device, lib_.now(context_)); }

InjectResult EiSender::Move(int64_t x, int64_t y, int64_t width, int64_t height) {
  Device* pointer = nullptr;
  if (InjectResult r = deviceFor(kEiPointerAbsolute, &pointer); r != InjectResult::kOk) return r;
  // No point comes back when the device has no region with an area; nothing is sent then.
  const std::optional<RegionPoint> at = MapToRegions(pointer->regions, x, y, width, height);
  if (!at) return InjectResult::kFailed;
  lib_.devicePointerMotionAbsolute(pointer->device, at->x, at->y);
  frame(*pointer);
  return InjectResult::kOk;
}

InjectResult EiSender::Button(uint32_t code, bool pressed) {
  Device* pointer = nullptr;
  if (InjectResult r = deviceFor(kEiButton, &pointer); r != InjectResult::kOk) return r;
  lib_.deviceButtonButton(pointer->device, code, pressed);
  frame(*pointer);
  return InjectResult::kOk;
}

InjectResult EiSender::Wheel(bool down) {
  Device* pointer = nullptr;
  if (InjectResult r = deviceFor(kEiScroll, &pointer); r != InjectResult::kOk) return r;
  // The last argument is the vertical axis, where positive is down: 120 for a step down, -120 for
  // one up.
  lib_.deviceScrollDiscrete(pointer->device, 0, down ? kEiWheelStep : -kEiWheelStep);
  frame(*pointer);
  return InjectResult::kOk;
}

void EiSender::sendKey(Device& keyboard, uint32_t code, bool pressed) {
  lib_.deviceKeyboardKey(keyboard.device, code, pressed);
  frame(keyboard);
}

InjectResult EiSender::Key(uint32_t code, bool pressed) {
  Device* keyboard = nullptr;
  if (InjectResult r = deviceFor(kEiKeyboard, &keyboard); r != InjectResult::kOk) return r;
  // held_ follows what was asked for through this method only; Type reads it to know which
  // modifiers to lift and press again.
  if (pressed) {
    held_.insert(code);
  } else {
    held_.erase(code);
  }
  sendKey(*keyboard, code, pressed);
  return InjectResult::kOk;
}

// Pumps once, at the start, so `keyboard` stays valid for the whole text. Characters without a key
// do not fail the call; they only raise *missing.
InjectResult EiSender::Type(std::string_view text, int* missing) {
  *missing = 0;
  Device* keyboard = nullptr;
  if (InjectResult r = deviceFor(kEiKeyboard, &keyboard); r != InjectResult::kOk) return r;
  if (keys_ == nullptr) {
    keys_ = LayoutKeys::FromText("");  // the default layout, as the desktop would compile it
    if (keys_ == nullptr) return InjectResult::kFailed;
  }
  // The text goes in as it is: held modifiers are let go of around it.
  for (uint32_t code : kModifierCodes) {
    // Sent without touching held_, so the loop at the end still knows which modifiers to press
    // again.
    if (held_.count(code) != 0) sendKey(*keyboard, code, false);
  }
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8(text, pos);
    // Moves on by at least one byte, so the loop ends even if a decoded length is 0.
    pos += std::max<size_t>(c.length, 1);
    std::optional<KeyStroke> stroke;
    // Line feed and tab go by fixed key codes, without asking the keymap.
    if (c.codePoint == U'\n') {
      stroke = KeyStroke{KEY_ENTER, {}};
    } else if (c.codePoint == U'\t') {
      stroke = KeyStroke{KEY_TAB, {}};
    } else {
      stroke = keys_->Find(c.codePoint);
    }
    if (!stroke) {
      ++*missing;
      continue;
    }
    // For a stroke with one modifier the order is modifier down, key down, key up, modifier up;
    // several modifiers are released in reverse.
    for (uint32_t modifier : stroke->modifiers) sendKey(*keyboard, modifier, true);
    sendKey(*keyboard, stroke->code, true);
    sendKey(*keyboard, stroke->code, false);
    for (auto it = stroke->modifiers.rbegin(); it != stroke->modifiers.rend(); ++it) sendKey(*keyboard, *it, false);
  }
  for (uint32_t code : kModifierCodes) {
    if (held_.count(code) != 0) sendKey(*keyboard, code, true);
  }
  return InjectResult::kOk;
}

}  // namespace orvanta
