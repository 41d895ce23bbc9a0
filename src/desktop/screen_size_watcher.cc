/*
 * Reports a changed screen size by comparing each RandR screen change with the last size recorded.
 * Selecting the events records the first size, so the callback hears only of later differences.
 */
#include "desktop/screen_size_watcher.h"

#include "base/library_symbol.h"

namespace orvanta {

bool ScreenSizeWatcher::loadExtension(std::string* err) {
  void* xrandr = X11Library::Open("libXrandr.so.2", err);
  return xrandr != nullptr && BindSymbol(xrandr, "XRRQueryExtension", &query_extension_rr_, err) &&
         BindSymbol(xrandr, "XRRSelectInput", &select_input_, err) &&
         BindSymbol(xrandr, "XRRUpdateConfiguration", &update_configuration_, err);
}

bool ScreenSizeWatcher::selectEvents(std::string* err) {
  int error_base = 0;
  // The server assigns extension event numbers at run time; handleEvent needs this base to
  // recognise the screen change among the connection's events.
  if (!query_extension_rr_(display(), &event_base_, &error_base)) {
    *err = "the X server has no RandR extension";
    return false;
  }
  width_ = DisplayWidth(display(), DefaultScreen(display()));
  height_ = DisplayHeight(display(), DefaultScreen(display()));
  select_input_(display(), root(), RRScreenChangeNotifyMask);
  return true;
}

void ScreenSizeWatcher::handleEvent(XEvent& event) {
  if (event.type != event_base_ + RRScreenChangeNotify) return;
  // Updates the display's own record of the screen, rotation included.
  update_configuration_(&event);
  // These macros read the Display's own record, so before the update above they would still give
  // the old size. A turn from 1920x1080 to 1080x1920 is reported once; a repeat of that event
  // stops at the comparison.
  const int64_t width = DisplayWidth(display(), DefaultScreen(display()));
  const int64_t height = DisplayHeight(display(), DefaultScreen(display()));
  if (width == width_ && height == height_) return;  // rotation back, a refresh change
  width_ = width;
  height_ = height;
  if (changed_) changed_(width, height);
}

}  // namespace orvanta
