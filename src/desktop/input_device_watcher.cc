#include "desktop/input_device_watcher.h"

#include <array>

#include "base/library_symbol.h"

namespace orvanta {

bool InputDeviceWatcher::loadExtension(std::string* err) {
  void* xi = X11Library::Open("libXi.so.6", err);
  return xi != nullptr && BindSymbol(xi, "XIQueryVersion", &query_version_, err) &&
         BindSymbol(xi, "XISelectEvents", &select_events_, err) && BindSymbol(xi, "XIGetProperty", &get_property_, err);
}

bool InputDeviceWatcher::selectEvents(std::string* err) {
  int event = 0;
  int error = 0;
  if (!query_extension_(display(), "XInputExtension", &xi_opcode_, &event, &error)) {
    *err = "the X server has no XInputExtension";
    return false;
  }
  int major = 2;
  int minor = 2;  // raw events reach the root window also during grabs
  if (query_version_(display(), &major, &minor) != Success || major < 2) {
    *err = "the X server has no XInput 2";
    return false;
  }
  xtest_atom_ = intern_atom_(display(), "XTEST Device", True);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> raw{};
  XISetMask(raw.data(), XI_RawMotion);
  XISetMask(raw.data(), XI_RawButtonPress);
  XISetMask(raw.data(), XI_RawKeyPress);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> hierarchy{};
  XISetMask(hierarchy.data(), XI_HierarchyChanged);
  XIEventMask masks[] = {
      {XIAllMasterDevices, static_cast<int>(raw.size()), raw.data()},
      {XIAllDevices, static_cast<int>(hierarchy.size()), hierarchy.data()},
  };
  select_events_(display(), root(), masks, 2);
  return true;
}

void InputDeviceWatcher::handleEvent(XEvent& event) {
  XGenericEventCookie* cookie = &event.xcookie;
  if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) return;
  if (!get_event_data_(display(), cookie)) return;
  switch (cookie->evtype) {
    case XI_HierarchyChanged:
      xtest_.clear();  // devices came or went; ids may be reused
      break;
    case XI_RawMotion:
    case XI_RawButtonPress:
    case XI_RawKeyPress:
      // xdotool, libxdo: the helper's own input.
      if (!isXtestDevice(static_cast<XIRawEvent*>(cookie->data)->sourceid) && activity_) activity_();
      break;
    default:
      break;
  }
  free_event_data_(display(), cookie);
}

// X gives every XTEST device the property "XTEST Device"; the answer is kept
// per device until the device list changes.
bool InputDeviceWatcher::isXtestDevice(int deviceid) {
  if (xtest_atom_ == None) return false;
  auto found = xtest_.find(deviceid);
  if (found != xtest_.end()) return found->second;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  const bool ok = get_property_(display(), deviceid, xtest_atom_, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                &bytes_after, &data) == Success;
  if (data != nullptr) free_(data);
  // A device gone before the question counts as a person's: its event was real.
  const bool xtest = ok && type != None;
  xtest_[deviceid] = xtest;
  return xtest;
}

}  // namespace orvanta
