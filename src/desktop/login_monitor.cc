/*
 * Turns the login manager's D-Bus signals into events for one set of callbacks. Open connects to
 * the system bus and subscribes to sleep signals and to the lock signals of one session; Start
 * then stores the callbacks and runs the bus on a worker until Stop. The matches hold the address
 * of callbacks_, so the monitor must stay where it is while the bus is open. Open has to succeed
 * before Start, because run uses the connection that Open made.
 */
#include "desktop/login_monitor.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/bus_error.h"
#include "base/bus_wait.h"
#include "base/posix_error.h"
#include "base/sd_bus_library.h"

namespace orvanta {
namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// Start-up waits this long at most for the login manager's answer.
constexpr uint64_t kCallTimeoutUs = 5 * 1000 * 1000;

}  // namespace

struct LoginMonitor::Bus {
  sd_bus* bus = nullptr;
  // Also runs when Open was never called or could not connect; bus is null then.
  ~Bus() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
};

LoginMonitor::LoginMonitor() : bus_(std::make_unique<Bus>()) {}

LoginMonitor::~LoginMonitor() {
  // The worker uses the bus in run, so it has to end before the connection is released.
  Stop();
  bus_.reset();
}

namespace {

// The signal handlers' user data is the monitor's Callbacks, set by Start
// before the thread that dispatches signals begins.
void Deliver(void* userdata, LoginMonitor::Event event) {
  auto* callbacks = static_cast<LoginMonitor::Callbacks*>(userdata);
  if (callbacks->event) callbacks->event(event);
}

int OnLock(sd_bus_message*, void* userdata, sd_bus_error*) {
  Deliver(userdata, LoginMonitor::Event::kLocked);
  return 0;
}

int OnUnlock(sd_bus_message*, void* userdata, sd_bus_error*) {
  Deliver(userdata, LoginMonitor::Event::kUnlocked);
  return 0;
}

int OnPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
  // sd-bus stores a D-Bus boolean in an int, so a bool here would be overwritten past its end. The
  // signal comes with true before sleep and with false after waking.
  int going = 0;
  if (sd_bus_message_read(message, "b", &going) < 0) return 0;  // malformed: ignored
  Deliver(userdata, going ? LoginMonitor::Event::kSleep : LoginMonitor::Event::kResume);
  return 0;
}

}  // namespace

// False with *err means there is no usable monitor. When only the session cannot be found or
// matched, the result is still true and *session_err tells why: sleep and resume are reported, but
// lock events may be missing.
bool LoginMonitor::Open(const std::string& session_id, pid_t pid, std::string* err, std::string* session_err) {
  if (!SdBusAvailable(err)) return false;
  // A reference, so the opened connection lands in bus_ and its destructor closes it on the
  // failure returns below too.
  sd_bus*& bus = bus_->bus;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    bus = nullptr;
    *err = PosixError("", -r);
    return false;
  }
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  // The matches are added (and confirmed by the bus) before Open returns, so
  // no signal sent after start-up is missed.
  r = sd_bus_match_signal(bus, nullptr, kLogin, kManagerPath, kManager, "PrepareForSleep", OnPrepareForSleep,
                          &callbacks_);
  if (r < 0) {
    *err = PosixError("", -r);
    return false;
  }

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // An empty session id means the session is looked up through the process pid belongs to.
  if (!session_id.empty()) {
    r = sd_bus_call_method(bus, kLogin, kManagerPath, kManager, "GetSession", &error, &reply, "s", session_id.c_str());
  } else {
    r = sd_bus_call_method(bus, kLogin, kManagerPath, kManager, "GetSessionByPID", &error, &reply, "u",
                           static_cast<uint32_t>(pid));
  }
  const char* path = nullptr;
  // From here each step runs only if the one before succeeded, so r keeps the first failure for
  // the report below.
  if (r >= 0) r = sd_bus_message_read(reply, "o", &path);
  if (r >= 0) r = sd_bus_match_signal(bus, nullptr, kLogin, path, kSession, "Lock", OnLock, &callbacks_);
  if (r >= 0) r = sd_bus_match_signal(bus, nullptr, kLogin, path, kSession, "Unlock", OnUnlock, &callbacks_);
  if (r < 0) *session_err = BusError(error, r);
  sd_bus_error_free(&error);
  // path points into the reply, so the reply is released only after both matches have used it.
  sd_bus_message_unref(reply);
  return true;
}

bool LoginMonitor::Start(Callbacks callbacks, std::string* err) {
  // Fills the same member whose address Open gave to the matches, so they need no change.
  callbacks_ = std::move(callbacks);
  return worker_.Start([this] { run(); }, err);
}

void LoginMonitor::Stop() { worker_.Stop(); }

void LoginMonitor::run() {
  // The signal callbacks run in here, until the worker is stopped.
  int r = 0;
  // The condition never holds, so the wait ends through the stop descriptor or because the bus
  // failed. Only the second case goes on to report a loss.
  if (ProcessBusUntil(
          bus_->bus, [] { return false; }, UINT64_MAX, worker_.StopFd(), &r) == BusWait::kStopped) {
    return;
  }
  // r is a negative errno value, hence the change of sign.
  if (callbacks_.lost) callbacks_.lost(PosixError("", -r));
}

SystemEventText DescribeLoginEvent(LoginMonitor::Event event) {
  switch (event) {
    case LoginMonitor::Event::kLocked:
      return {"session_locked", "The desktop session was locked"};
    case LoginMonitor::Event::kUnlocked:
      return {"session_unlocked", "The desktop session was unlocked"};
    case LoginMonitor::Event::kSleep:
      return {"sleep", "The system is going to sleep"};
    case LoginMonitor::Event::kResume:
      return {"resume", "The system has resumed from sleep"};
  }
  // Reached only by a value that is none of the enumerators; the empty name marks it.
  return {"", ""};
}

}  // namespace orvanta
