// X11Watcher watches one X display, on a connection and a thread of its own,
// for one kind of event: the person at the desktop using a pointer or a
// keyboard (XInput2 raw motion, button and key presses from any device but
// the XTEST ones, through which xdotool and libxdo inject), or the screen
// changing size (RandR). libX11, libXi and libXrandr are loaded at run time,
// so the helper runs where they are missing.
//
// Open and Start are called once, on the start-up thread; the callbacks then
// run on the watcher's own thread. Open after XdoInjector::Open: both install
// process-wide Xlib error handlers, and the watcher's pass the errors of other
// connections on to the handlers installed before it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/stoppable_thread.h"

namespace orvanta {

class X11Watcher {
 public:
  enum class Events { kLocalInput, kScreenSize };

  struct Callbacks {
    std::function<void()> activity;                                    // kLocalInput
    std::function<void(int64_t width, int64_t height)> screen_size;    // kScreenSize: a new size
    std::function<void(const std::string& why)> lost;  // the display went away; the thread ends
  };

  explicit X11Watcher(Events events);
  // Stops the thread. The connection and the libraries stay until the
  // process ends (closing a display whose server is gone could call the
  // error handlers again).
  ~X11Watcher();
  X11Watcher(const X11Watcher&) = delete;
  X11Watcher& operator=(const X11Watcher&) = delete;

  // Loads the libraries, opens the display DISPLAY names and asks for the
  // events. False with the reason in *err.
  bool Open(std::string* err);
  // Starts the thread. False with the reason in *err.
  bool Start(Callbacks callbacks, std::string* err);
  // Ends the thread; the watcher reports nothing afterwards.
  void Stop();

 private:
  struct Library;
  void run();
  // One event off the queue, passed on when it is one to report.
  void handleEvent();
  void handleRawEvent(int sourceid);
  bool isXtestDevice(int deviceid);

  Events events_;
  Callbacks callbacks_;
  std::unique_ptr<Library> lib_;
  StoppableThread worker_;
};

}  // namespace orvanta
