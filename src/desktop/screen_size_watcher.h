// ScreenSizeWatcher reports the X screen changing size (RandR), rotation
// included, once per new size. libXrandr is loaded at run time. The
// callback runs on the watcher's thread (see x11_watcher.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "desktop/x11_watcher.h"

extern "C" {
#include <X11/extensions/Xrandr.h>
}

namespace orvanta {

class ScreenSizeWatcher : public X11Watcher {
 public:
  explicit ScreenSizeWatcher(std::function<void(int64_t width, int64_t height)> changed)
      : changed_(std::move(changed)) {}
  ~ScreenSizeWatcher() override { Stop(); }

  // The size Open found; read them before Start.
  int64_t Width() const { return width_; }
  int64_t Height() const { return height_; }

 protected:
  bool loadExtension(std::string* err) override;
  bool selectEvents(std::string* err) override;
  void handleEvent(XEvent& event) override;

 private:
  std::function<void(int64_t width, int64_t height)> changed_;
  int event_base_ = 0;
  int64_t width_ = 0;
  int64_t height_ = 0;
  decltype(&XRRQueryExtension) query_extension_rr_ = nullptr;
  decltype(&XRRSelectInput) select_input_ = nullptr;
  decltype(&XRRUpdateConfiguration) update_configuration_ = nullptr;
};

}  // namespace orvanta
