// LoginMonitor watches the login manager (org.freedesktop.login1) on the
// system bus through libsystemd's sd-bus, on a connection and a thread of its
// own: the Lock and Unlock signals of this desktop session's object, and the
// manager's PrepareForSleep. Open and Start are called once, on the start-up
// thread; the callbacks then run on the monitor's thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/stoppable_thread.h"

namespace orvanta {

class LoginMonitor {
 public:
  enum class Event { kLocked, kUnlocked, kSleep, kResume };

  struct Callbacks {
    std::function<void(Event)> event;
    std::function<void(const std::string& why)> lost;  // the bus went away; the thread ends
  };

  LoginMonitor();
  ~LoginMonitor();  // stops the thread and closes the bus
  LoginMonitor(const LoginMonitor&) = delete;
  LoginMonitor& operator=(const LoginMonitor&) = delete;

  // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard
  // socket) and subscribes to PrepareForSleep; false with the reason in *err
  // when that fails. Then looks up this desktop session, by `session_id`
  // (XDG_SESSION_ID) when not empty, else by `pid`, and subscribes to its Lock
  // and Unlock; when that fails the reason is left in *session_err and sleep
  // is still watched.
  bool Open(const std::string& session_id, pid_t pid, std::string* err, std::string* session_err);
  // Starts the thread. False with the reason in *err.
  bool Start(Callbacks callbacks, std::string* err);
  void Stop();

 private:
  struct Bus;
  void run();

  Callbacks callbacks_;
  std::unique_ptr<Bus> bus_;
  StoppableThread worker_;
};

// The "event" and "message" members of the system message for an event.
struct SystemEventText {
  const char* event;
  const char* message;
};
SystemEventText DescribeLoginEvent(LoginMonitor::Event event);

}  // namespace orvanta
