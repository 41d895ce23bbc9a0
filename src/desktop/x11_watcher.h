// X11Watcher watches one X display, on a connection and a thread of its own,
// for one kind of event, which a subclass chooses: InputDeviceWatcher (the
// person at the desktop, input_device_watcher.h) or ScreenSizeWatcher
// (screen_size_watcher.h). This part owns the connection, its error record
// (base/x11_library.h: the process's Xlib error handlers) and the thread
// that reads the events. libX11 and the extensions' libraries are loaded at
// run time, so the helper runs where they are missing.
//
// Open and Start are called once, on the start-up thread; the callbacks then
// run on the watcher's own thread.
#pragma once

#include <functional>
#include <string>

#include "base/stoppable_thread.h"
#include "base/x11_library.h"

namespace orvanta {

class X11Watcher {
 public:
  // Stops the thread. The connection and the libraries stay until the
  // process ends (closing a display whose server is gone could call the
  // error handlers again).
  virtual ~X11Watcher();
  X11Watcher(const X11Watcher&) = delete;
  X11Watcher& operator=(const X11Watcher&) = delete;

  // Loads the libraries, opens the display DISPLAY names and asks for the
  // events. False with the reason in *err.
  bool Open(std::string* err);
  // Starts the thread; `lost` is called on it when the display goes away,
  // and the thread ends. False with the reason in *err.
  bool Start(std::function<void(const std::string& why)> lost, std::string* err);
  // Ends the thread; the watcher reports nothing afterwards.
  void Stop();

 protected:
  X11Watcher() = default;

  // Open's steps of the subclass: its extension's library and functions,
  // then (connected) the extension's presence and the events to select.
  virtual bool loadExtension(std::string* err) = 0;
  virtual bool selectEvents(std::string* err) = 0;
  // One event read off the connection, on the watcher's thread.
  virtual void handleEvent(XEvent& event) = 0;

  Display* display() const { return display_; }
  Window root() const { return root_; }
  // The libX11 functions the subclasses use too.
  decltype(&XQueryExtension) query_extension_ = nullptr;
  decltype(&XInternAtom) intern_atom_ = nullptr;
  decltype(&XGetEventData) get_event_data_ = nullptr;
  decltype(&XFreeEventData) free_event_data_ = nullptr;
  decltype(&XFree) free_ = nullptr;

 private:
  bool loadX11(std::string* err);
  bool connect(std::string* err);
  void run();

  X11Library* x11_ = nullptr;
  Display* display_ = nullptr;
  X11ErrorRecord* errors_ = nullptr;
  Window root_ = 0;
  decltype(&XOpenDisplay) open_display_ = nullptr;
  decltype(&XPending) pending_ = nullptr;
  decltype(&XNextEvent) next_event_ = nullptr;
  decltype(&XFlush) flush_ = nullptr;
  std::function<void(const std::string& why)> lost_;
  StoppableThread worker_;
};

}  // namespace orvanta
