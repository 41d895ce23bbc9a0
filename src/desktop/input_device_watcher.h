// InputDeviceWatcher reports the person at the desktop using a pointer or a
// keyboard: XInput2 raw motion, button and key presses from any device but
// the XTEST ones, through which xdotool and libxdo inject. libXi is loaded
// at run time. The callback runs on the watcher's thread (see x11_watcher.h).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "desktop/x11_watcher.h"

extern "C" {
#include <X11/extensions/XInput2.h>
}

namespace orvanta {

class InputDeviceWatcher : public X11Watcher {
 public:
  explicit InputDeviceWatcher(std::function<void()> activity) : activity_(std::move(activity)) {}
  ~InputDeviceWatcher() override { Stop(); }

 protected:
  bool loadExtension(std::string* err) override;
  bool selectEvents(std::string* err) override;
  void handleEvent(XEvent& event) override;

 private:
  bool isXtestDevice(int deviceid);

  std::function<void()> activity_;
  int xi_opcode_ = 0;
  Atom xtest_atom_ = None;     // None: the server has no XTEST devices at all
  std::map<int, bool> xtest_;  // device id -> has the "XTEST Device" property
  decltype(&XIQueryVersion) query_version_ = nullptr;
  decltype(&XISelectEvents) select_events_ = nullptr;
  decltype(&XIGetProperty) get_property_ = nullptr;
};

}  // namespace orvanta
