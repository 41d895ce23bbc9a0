/*
 * Drives keyboard and pointer input through the desktop portal over sd-bus. Open connects and
 * picks a route. The first operation then reaches start through ready, which runs CreateSession,
 * SelectDevices, on the Notify route SelectSources, and Start in that order, each one a
 * PortalBus::Request that waits for a Response signal. Later operations go to stream_ when there
 * is one, and otherwise become bus calls made by notify. The session state lives in bus_ and
 * state_ under mutex_, and giveUp drops the connection and makes later operations answer kLost.
 */
#include "backends/portal/portal_input.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>

#include "backends/libei/ei_sender.h"
#include "backends/libei/libei_library.h"
#include "backends/portal/restore_token_file.h"
#include "base/blocking_wait.h"
#include "base/bus_error.h"
#include "base/bus_wait.h"
#include "base/log.h"
#include "base/monotonic_clock.h"
#include "base/posix_error.h"
#include "base/sd_bus_library.h"

namespace orvanta {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
// The portal going away ends its sessions.
constexpr const char* kPortalOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.portal.Desktop'";

// Bits of the portal's device mask, joined with | in SelectDevices and tested against what the
// portal offers and what the user granted. Both together make 3.
constexpr uint32_t kKeyboard = 1;
constexpr uint32_t kPointer = 2;
constexpr uint32_t kMonitor = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kVerticalAxis = 0;
constexpr uint32_t kLeftShift = KEY_LEFTSHIFT;
// Linux codes of the modifier keys, let go of around typed text.
constexpr uint32_t kModifierCodes[] = {29, 97, 42, 54, 56, 100, 125, 126};
// sd-bus counts its timeouts in microseconds: 5000 ms becomes 5,000,000.
constexpr uint64_t kAnswerTimeLimitUs = static_cast<uint64_t>(PortalInput::kAnswerTimeLimitMs) * 1000;
// Marks a wait without a deadline. Request tests for it before adding the current time, since the
// sum would wrap round to a moment already past.
constexpr uint64_t kNoLimit = UINT64_MAX;

// The answer to one request: the Response signal's code and results.
struct Answer {
  bool arrived = false;
  // Starts as a failure code, so an answer that could not be read is never taken for success,
  // which is 0.
  uint32_t response = 2;
  sd_bus_message* message = nullptr;  // read up to the results
  Answer() = default;
  // Neither copied nor assigned: the bus holds this object's address while a request waits, and
  // the destructor gives back exactly one message reference.
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { sd_bus_message_unref(message); }
};

// Runs inside bus processing while Request waits. It reads only the code and keeps a reference to
// the message, whose read position then stands at the results for ReadResults.
int OnResponse(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* answer = static_cast<Answer*>(userdata);
  // Request can have two matches pointing at the same Answer; only the first Response counts, so
  // the message reference is taken once.
  if (answer->arrived) return 0;
  answer->arrived = true;
  if (sd_bus_message_read(message, "u", &answer->response) < 0) {
    // The message stays null here, and the code is not 0. Callers check the code before they read
    // results, so a null message never reaches ReadResults.
    answer->response = 2;
  } else {
    answer->message = sd_bus_message_ref(message);
  }
  return 0;
}

// Serves the session's Closed signal: its arrival alone is the news, so the contents are not read.
int OnSet(sd_bus_message*, void* userdata, sd_bus_error*) {
  *static_cast<bool*>(userdata) = true;
  return 0;
}

// NameOwnerChanged carries the name, the old owner and the new owner. An empty new owner means the
// name left the bus; a portal that is just starting has a new owner and leaves the flag as it was.
int OnPortalOwner(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner[0] == '\0') {
    *static_cast<bool*>(userdata) = true;
  }
  return 0;
}

// What the portal's answers hold that the helper uses.
struct Results {
  std::string sessionHandle;
  std::string restoreToken;
  // Stays 0 when the portal names no devices, which startSession treats as a refusal of input.
  uint32_t devices = 0;
  // Set only along with a width and height above 0, so Move can scale to the stream without
  // checking its size again.
  bool hasStream = false;
  uint32_t node = 0;
  int32_t streamWidth = 0;
  int32_t streamHeight = 0;
};

// The variant's contents signature, the variant not entered.
std::string VariantType(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  // Peeking leaves the read position alone, so the caller can still read or skip the whole
  // variant. The end of the container, another type or an error gives an empty string, which
  // matches no expected type.
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || contents == nullptr) return "";
  return contents;
}

// The first stream's node id and size, from a(ua{sv}).
int ReadStreams(sd_bus_message* m, Results* out) {
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(ua{sv})");
  // Entering a container gives 1 for an element, 0 at the end of the array and a negative number
  // on error. The loop ends on the last two, and the checks after it tell them apart by the sign
  // of r.
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
    uint32_t node = 0;
    int32_t width = 0, height = 0;
    r = sd_bus_message_read(m, "u", &node);
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      r = sd_bus_message_read(m, "s", &key);
      if (r < 0) break;
      // The type is checked before the read, because reading with a signature that doesn't match
      // fails and would end the parsing of the whole answer.
      if (std::strcmp(key, "size") == 0 && VariantType(m) == "(ii)") {
        r = sd_bus_message_read(m, "v", "(ii)", &width, &height);
      } else {
        // Unknown properties must still be stepped over: an entry can be left only when its
        // contents have been consumed.
        r = sd_bus_message_skip(m, "v");
      }
      if (r >= 0) r = sd_bus_message_exit_container(m);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);  // a{sv}
    if (r >= 0) r = sd_bus_message_exit_container(m);  // the stream
    // Later streams are parsed but not kept, so that the containers close properly. A stream
    // without a usable size is passed over, and the next one that has a size is taken.
    if (r >= 0 && !out->hasStream && width > 0 && height > 0) {
      out->hasStream = true;
      out->node = node;
      out->streamWidth = width;
      out->streamHeight = height;
    }
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);  // a
  if (r >= 0) r = sd_bus_message_exit_container(m);  // v
  return r;
}

// The results a{sv} of a Response, read from where `m` stands.
int ReadResults(sd_bus_message* m, Results* out) {
  // Each key is taken only with the type expected of it. A known key with another type falls to
  // the skip at the end, so its field keeps its default instead of failing the answer.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r < 0) break;
    const std::string type = VariantType(m);
    const char* text = nullptr;
    // The handle is accepted as a plain string or as an object path. Both read into a char
    // pointer, so the type found serves as the signature.
    if (std::strcmp(key, "session_handle") == 0 && (type == "s" || type == "o")) {
      r = sd_bus_message_read(m, "v", type.c_str(), &text);
      // The text points into the message, so it is copied into a string that outlives the Answer
      // holding that message.
      if (r >= 0) out->sessionHandle = text;
    } else if (std::strcmp(key, "restore_token") == 0 && type == "s") {
      r = sd_bus_message_read(m, "v", "s", &text);
      if (r >= 0) out->restoreToken = text;
    } else if (std::strcmp(key, "devices") == 0 && type == "u") {
      r = sd_bus_message_read(m, "v", "u", &out->devices);
    } else if (std::strcmp(key, "streams") == 0 && type == "a(ua{sv})") {
      r = ReadStreams(m, out);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

// Appends the options a{sv}: handle_token first, then what `more` appends.
int AppendOptions(sd_bus_message* m, const std::string& token, const std::function<int(sd_bus_message*)>& more) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
  // An empty `more` is allowed and adds nothing; Start passes nullptr, having no options besides
  // the token.
  if (r >= 0 && more) r = more(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

// One bus connection and the portal session made on it. Callbacks keep the addresses of `closed`
// and `portalGone` as long as the connection lives, so the object is neither copied nor moved;
// only the unique_ptr to it changes hands.
struct PortalBus {
  sd_bus* bus = nullptr;
  std::string sender;  // the unique name as request paths spell it
  uint64_t tokens = 0;
  std::string session;      // the portal session's object path
  bool closed = false;      // its Closed signal came
  bool portalGone = false;  // the portal left the bus
  Results started;          // Start's results

  PortalBus() = default;
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;
  ~PortalBus() {
    // Runs before the members are destroyed, so the connection is closed while the flags its
    // callbacks write to still exist.
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }

  // Makes a request: `append` adds the method's arguments, given the
  // handle token to put in its options. Waits up to `limit_us` for the
  // Response (kNoLimit: until it comes or the portal is gone).
  bool Request(const char* interface, const char* method,
               const std::function<int(sd_bus_message*, const std::string&)>& append, uint64_t limit_us, Answer* answer,
               std::string* err) {
    // The counter gives each request on this connection its own token, and so its own path: no
    // late Response to an earlier request can be taken for this one's.
    const std::string token = "orvanta" + std::to_string(++tokens);
    // With sender "1_42" and the first token this gives
    // "/org/freedesktop/portal/desktop/request/1_42/orvanta1", the path a portal derives from the
    // same two parts.
    const std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    sd_bus_slot* slots[2] = {nullptr, nullptr};
    // Must run before returning, on success and failure alike: the matches point at the caller's
    // Answer, which usually lives on its stack.
    auto release = [&] {
      for (sd_bus_slot*& slot : slots) slot = sd_bus_slot_unref(slot);
    };
    // The match comes first: the answer may follow the call's reply at once.
    int r = sd_bus_match_signal(bus, &slots[0], kPortal, path.c_str(), kRequest, "Response", OnResponse, answer);
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) r = sd_bus_message_new_method_call(bus, &call, kPortal, kPortalPath, interface, method);
    if (r >= 0) r = append(call, token);
    // This waits only for the method's reply, which carries the request's handle. The real outcome
    // comes later as the Response signal; if it arrives during this call, sd-bus queues it until
    // the bus is processed below.
    if (r >= 0) r = sd_bus_call(bus, call, kAnswerTimeLimitUs, &error, &reply);
    const char* handle = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply, "o", &handle);
    // Portals older than the handle_token option choose the path themselves.
    if (r >= 0 && path != handle) {
      // The handle belongs to the reply message, so the second match is made before that message
      // is released.
      r = sd_bus_match_signal(bus, &slots[1], kPortal, handle, kRequest, "Response", OnResponse, answer);
    }
    // BusError needs the error's contents, so the text is made before the error is freed.
    if (r < 0) *err = std::string(method) + ": " + BusError(error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (r < 0) {
      release();
      return false;
    }
    const uint64_t deadline = limit_us == kNoLimit ? kNoLimit : MonotonicMicros() + limit_us;
    // Besides the answer, the portal leaving the bus ends the wait. Without that condition, a
    // portal that dies with the consent dialog open would leave a wait without a deadline hanging.
    switch (ProcessBusUntil(
        bus, [&] { return answer->arrived || portalGone; }, deadline, -1, &r)) {
      case BusWait::kDone:
        if (!answer->arrived) *err = std::string(method) + ": the desktop portal left the bus";
        break;
      case BusWait::kTimedOut:
        *err = std::string(method) + ": no answer from the desktop portal";
        break;
      case BusWait::kFailed:
      case BusWait::kStopped:
        *err = std::string(method) + ": " + PosixError("session bus", -r);
        break;
    }
    release();
    // True only says that a Response came, not that it was a success: each caller still has to
    // look at the response code.
    return answer->arrived;
  }
};

// Whether the portal's object lists ConnectToEIS (its introspection data).
bool ListsConnectToEis(sd_bus* bus) {
  // A failed call or an unreadable reply counts as not listed, which leads chooseRoute to the
  // Notify calls.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const char* xml = nullptr;
  int r = sd_bus_call_method(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Introspectable", "Introspect", &error,
                             &reply, "");
  if (r >= 0) r = sd_bus_message_read(reply, "s", &xml);
  // The XML points into the reply, so it is searched before the reply is released.
  const bool listed = r >= 0 && OffersConnectToEis(xml);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return listed;
}

PortalInput::PortalInput(EnvironmentReader getenv) : getenv_(std::move(getenv)) {}

// Defined here because PortalBus and EiSender are only declared in the header, and unique_ptr
// needs the complete types to delete them. stream_ is declared after bus_, so it is destroyed
// first, the order giveUp also uses.
PortalInput::~PortalInput() = default;

VirtualInput::OpenResult PortalInput::Open(int64_t* width, int64_t* height, std::string* why) {
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  *width = 0;
  *height = 0;
  // Without libsystemd no portal can be reached: a NOTE says why.
  if (!SdBusAvailable(why)) return OpenResult::kNotOffered;
  // Kept local until everything has succeeded. On an early return bus_ stays null and state_ stays
  // kClosed, so operations answer kFailed.
  auto bus = std::make_unique<PortalBus>();
  int r = sd_bus_open_user(&bus->bus);
  if (r < 0) {
    bus->bus = nullptr;
    *why = "no session bus: " + PosixError("", -r);
    return OpenResult::kNoCompositor;
  }
  // Covers the calls that pass no time limit of their own: the property reads, the introspection,
  // ConnectToEIS and the Notify calls.
  sd_bus_set_method_call_timeout(bus->bus, kAnswerTimeLimitUs);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  uint32_t types = 0;
  r = sd_bus_get_property_trivial(bus->bus, kPortal, kPortalPath, kRemoteDesktop, "AvailableDeviceTypes", &error, 'u',
                                  &types);
  if (r < 0) {
    *why = "the desktop portal offers no remote desktop: " + BusError(error, r);
    sd_bus_error_free(&error);
    return OpenResult::kNotOffered;
  }
  // Both bits must be there, and others do no harm: 7 & 3 is 3 and passes, while 1, a keyboard
  // alone, is turned down.
  if ((types & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
    *why = "the desktop portal offers no keyboard and pointer (device types " + std::to_string(types) + ")";
    return OpenResult::kNotOffered;
  }
  uint32_t version = 1;
  if (sd_bus_get_property_trivial(bus->bus, kPortal, kPortalPath, kRemoteDesktop, "version", &error, 'u', &version) >=
      0) {
    // When the property can't be read, version_ keeps its default of 1, so neither a persist mode
    // nor a restore token is used.
    version_ = version;
  }
  sd_bus_error_free(&error);
  // Comes after the version is read, since chooseRoute depends on it.
  route_ = chooseRoute(bus->bus);
  const char* unique = nullptr;
  r = sd_bus_get_unique_name(bus->bus, &unique);
  if (r >= 0) r = sd_bus_add_match(bus->bus, nullptr, kPortalOwnerMatch, OnPortalOwner, &bus->portalGone);
  if (r < 0) {
    *why = "session bus: " + PosixError("", -r);
    return OpenResult::kNotOffered;
  }
  // Request paths hold the unique name without its colon and with underscores for dots: ":1.42"
  // becomes "1_42". Request relies on this spelling to know the path before it makes the call.
  bus->sender = unique[0] == ':' ? unique + 1 : unique;
  std::replace(bus->sender.begin(), bus->sender.end(), '.', '_');
  bus_ = std::move(bus);
  state_ = State::kFound;
  return OpenResult::kReady;
}

PortalRoute PortalInput::chooseRoute(sd_bus* bus) {
  // The version is tested first, so an older portal is not asked for its introspection data. libei
  // is loaded only when the portal lists the stream.
  if (version_ < kInputStreamVersion || !ListsConnectToEis(bus)) return PortalRoute::kNotify;
  std::string err;
  libei_ = LibeiLibrary::Load(&err);
  if (libei_ == nullptr) {
    Logf("NOTE: the desktop portal offers an input stream, but libei is unavailable (%s): using its Notify calls",
         err.c_str());
  }
  return ChoosePortalRoute(version_, true, libei_ != nullptr);
}

void PortalInput::SetKeymap(std::string keymap_text) {
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  keymap_text_ = std::move(keymap_text);
  // Makes the next text typed over Notify calls work out the typable characters again, from the
  // new keymap.
  keysyms_known_ = false;
}

// The one way into kGone. Returning kLost lets callers log, clean up and report in a single
// statement. bus_ is null afterwards, along with the session path and the Start results it held.
InjectResult PortalInput::giveUp(const std::string& warning) {
  LogLine(warning);
  state_ = State::kGone;
  stream_.reset();
  bus_.reset();  // the portal session, if any, ends with the connection
  return InjectResult::kLost;
}

bool PortalInput::start() {
  bus_->portalGone = false;  // it may have left while idle; asking starts it again
  std::string err;
  auto fail = [&](const std::string& why) {
    giveUp("WARNING: desktop portal failed: " + why);
    return false;
  };
  if (!createSession(&err)) return fail(err);
  const std::string token_path = RestoreTokenPath(getenv_);
  // An empty token means there is none to offer. Below version 2 the file isn't read, which also
  // keeps selectDevices from sending an option the portal doesn't know.
  const std::string restore_token = version_ >= 2 ? ReadRestoreToken(token_path) : "";
  if (!selectDevices(restore_token, &err)) return fail(err);
  // The input stream brings its own regions (one per monitor): a screen
  // cast is only needed for the Notify calls' absolute motion.
  const bool screen_selected = route_ == PortalRoute::kNotify && selectSources();
  switch (startSession(&err)) {
    case StartAnswer::kStarted:
      break;
    case StartAnswer::kRefused:
      giveUp("WARNING: remote desktop permission refused by the user");
      LogLine("  The desktop will not ask again until the helper is restarted.");
      return false;
    case StartAnswer::kFailed:
      return fail(err);
  }
  const Results& started = bus_->started;
  if (!started.restoreToken.empty() && version_ >= 2) {
    // A restore token serves for one session only, so the one Start returns replaces the one just
    // used. If it can't be saved, this session goes on and only the next start is affected.
    if (!SaveRestoreToken(token_path, started.restoreToken, &err)) {
      Logf("WARNING: cannot keep the desktop's permission for later starts: %s", err.c_str());
    }
  }
  if (route_ == PortalRoute::kInputStream) {
    bool fall_back = false;
    if (!connectInputStream(&fall_back, &err)) {
      // When the stream was refused before it was connected, the session can still take Notify
      // calls. This route selected no screen, so there is no stream to move the pointer on.
      if (!fall_back) return fail(err);
      // No screen was shared for this route: keys and buttons only.
      Logf("WARNING: desktop portal: no input stream (%s): using its Notify calls; the pointer will not move",
           err.c_str());
    }
  }
  state_ = State::kStarted;
  LogLine("Input backend: desktop portal (consent given)");
  LogLine(stream_ != nullptr ? "Desktop portal: input through the input stream (libei)"
                             : "Desktop portal: input through its Notify calls");
  wakeKeyboard();
  if (screen_selected && !started.hasStream) {
    LogLine("WARNING: desktop portal: the desktop shares no screen; the pointer will not move");
  }
  return true;
}

bool PortalInput::createSession(std::string* err) {
  PortalBus& bus = *bus_;
  Answer created;
  if (!bus.Request(
          kRemoteDesktop, "CreateSession",
          [](sd_bus_message* m, const std::string& token) {
            return AppendOptions(m, token, [](sd_bus_message* o) {
              return sd_bus_message_append(o, "{sv}", "session_handle_token", "s", "orvanta");
            });
          },
          kAnswerTimeLimitUs, &created, err)) {
    return false;
  }
  Results session;
  // The order matters: only an answer of 0 is sure to have a message to read. An empty handle is
  // refused too, because the later calls name the session by it.
  if (created.response != 0 || ReadResults(created.message, &session) < 0 || session.sessionHandle.empty()) {
    *err = "CreateSession answered " + std::to_string(created.response) + " without a session";
    return false;
  }
  bus.session = session.sessionHandle;
  // With no slot asked for, the match belongs to the connection and lives as long as it does, so a
  // Closed signal is noticed at any later operation.
  int r = sd_bus_match_signal(bus.bus, nullptr, kPortal, bus.session.c_str(), kSession, "Closed", OnSet, &bus.closed);
  if (r < 0) {
    *err = "session bus: " + PosixError("", -r);
    return false;
  }
  return true;
}

bool PortalInput::selectDevices(const std::string& restore_token, std::string* err) {
  PortalBus& bus = *bus_;
  Answer devices;
  if (!bus.Request(
          kRemoteDesktop, "SelectDevices",
          [&](sd_bus_message* m, const std::string& token) {
            // The session's path comes before the options, in the order of the method's arguments.
            // A negative result makes Request give up before it sends the call.
            int r = sd_bus_message_append(m, "o", bus.session.c_str());
            if (r < 0) return r;
            return AppendOptions(m, token, [&](sd_bus_message* o) {
              int r2 = sd_bus_message_append(o, "{sv}", "types", "u", kKeyboard | kPointer);
              // Version 2 can keep the permission beyond this session.
              if (r2 >= 0 && version_ >= 2) {
                r2 = sd_bus_message_append(o, "{sv}", "persist_mode", "u", kPersistUntilRevoked);
              }
              if (r2 >= 0 && !restore_token.empty()) {
                r2 = sd_bus_message_append(o, "{sv}", "restore_token", "s", restore_token.c_str());
              }
              return r2;
            });
          },
          kAnswerTimeLimitUs, &devices, err)) {
    return false;
  }
  if (devices.response != 0) {
    *err = "SelectDevices answered " + std::to_string(devices.response);
    return false;
  }
  return true;
}

// Absolute motion needs a stream of the monitor; without one, keys and
// buttons still work.
bool PortalInput::selectSources() {
  // Goes to the ScreenCast interface but names the remote desktop session, so the one consent
  // dialog covers input and screen. A failure here is only logged, and start carries on to Start.
  PortalBus& bus = *bus_;
  std::string err;
  Answer sources;
  const bool selected = bus.Request(
      kScreenCast, "SelectSources",
      [&](sd_bus_message* m, const std::string& token) {
        int r = sd_bus_message_append(m, "o", bus.session.c_str());
        if (r < 0) return r;
        return AppendOptions(m, token, [](sd_bus_message* o) {
          int r2 = sd_bus_message_append(o, "{sv}", "types", "u", kMonitor);
          if (r2 >= 0) r2 = sd_bus_message_append(o, "{sv}", "multiple", "b", 0);
          return r2;
        });
      },
      kAnswerTimeLimitUs, &sources, &err);
  if (!selected || sources.response != 0) {
    Logf("WARNING: desktop portal: no screen to share (%s); the pointer will not move",
         selected ? ("SelectSources answered " + std::to_string(sources.response)).c_str() : err.c_str());
    return false;
  }
  return true;
}

// The desktop asks the user now; the answer takes as long as the user.
PortalInput::StartAnswer PortalInput::startSession(std::string* err) {
  PortalBus& bus = *bus_;
  Answer started;
  if (!bus.Request(
          kRemoteDesktop, "Start",
          [&](sd_bus_message* m, const std::string& token) {
            int r = sd_bus_message_append(m, "os", bus.session.c_str(), "");
            if (r < 0) return r;
            return AppendOptions(m, token, nullptr);
          },
          kNoLimit, &started, err)) {
    return StartAnswer::kFailed;
  }
  // The portal answers 1 when the user cancels and other nonzero codes when the request ended
  // otherwise. Only the first counts as a refusal, and start logs the two differently.
  if (started.response == 1) return StartAnswer::kRefused;
  if (started.response != 0 || ReadResults(started.message, &bus.started) < 0) {
    *err = "the remote desktop session did not start (answer " + std::to_string(started.response) +
           "; is PipeWire running?)";
    return StartAnswer::kFailed;
  }
  // Sharing the screen without "Allow remote interaction" gives no devices:
  // the user said no to input.
  if ((bus.started.devices & (kKeyboard | kPointer)) == 0) return StartAnswer::kRefused;
  return StartAnswer::kStarted;
}

bool PortalInput::connectInputStream(bool* fall_back, std::string* err) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int fd = -1;
  int r = sd_bus_call_method(bus_->bus, kPortal, kPortalPath, kRemoteDesktop, "ConnectToEIS", &error, &reply, "oa{sv}",
                             bus_->session.c_str(), 0u);
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  // The message owns its descriptor: a copy of ours, for libei.
  if (r >= 0 && (fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) r = -errno;
  if (r < 0) {
    *fall_back = true;
    *err = "ConnectToEIS: " + BusError(error, r);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  if (r < 0) return false;
  // Once connected, the portal takes no Notify call from this session.
  *fall_back = false;
  stream_ = EiSender::Connect(*libei_, fd, "orvanta-helper", err);
  if (stream_ == nullptr) {
    *err = "input stream: " + *err;
    return false;
  }
  return true;
}

void PortalInput::wakeKeyboard() {
  if (stream_ != nullptr) {
    stream_->Key(kLeftShift, true);
    stream_->Key(kLeftShift, false);
    return;
  }
  notify("NotifyKeyboardKeycode", "iu", static_cast<int32_t>(kLeftShift), 1u);
  notify("NotifyKeyboardKeycode", "iu", static_cast<int32_t>(kLeftShift), 0u);
}

InjectResult PortalInput::streamResult(InjectResult result) {
  // Only kLost ends the session. A kFailed from the stream is passed on, and the next operation
  // tries the stream again.
  if (result == InjectResult::kLost) return giveUp("WARNING: the desktop ended the input stream");
  return result;
}

// Each operation calls this first, with the lock held. In kFound it starts the session, and so may
// block until the user answers; other threads wait at the mutex meanwhile.
InjectResult PortalInput::ready() {
  switch (state_) {
    case State::kClosed:
      // Open has not succeeded, so the answer is kFailed and not kLost, which is kept for a portal
      // that was there and is gone.
      return InjectResult::kFailed;
    case State::kGone:
      return InjectResult::kLost;
    case State::kFound:
      return start() ? InjectResult::kOk : InjectResult::kLost;
    case State::kStarted:
      break;
  }
  // Signals that came since the last operation: the session may have ended.
  int r = 0;
  // Each call handles at most one piece of work and returns 0 when none is left. The handlers run
  // here set the `closed` and `portalGone` flags tested below.
  while ((r = sd_bus_process(bus_->bus, nullptr)) > 0) {
  }
  if (r < 0) return giveUp("WARNING: desktop portal lost: " + PosixError("session bus", -r));
  if (bus_->closed || bus_->portalGone) return giveUp("WARNING: the desktop ended the remote desktop session");
  return InjectResult::kOk;
}

template <typename... Args>
InjectResult PortalInput::notify(const char* method, const char* signature, Args... args) {
  // "iu" becomes "oa{sv}iu": the session's path, the options and then the method's own arguments.
  // The 0u passed below is the number of options.
  const std::string full = std::string("oa{sv}") + signature;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The arguments are passed as C varargs, so their types must match the signature exactly:
  // int32_t for i, uint32_t for u, double for d. This is why callers cast.
  const int r = sd_bus_call_method(bus_->bus, kPortal, kPortalPath, kRemoteDesktop, method, &error, nullptr,
                                   full.c_str(), bus_->session.c_str(), 0u, args...);
  if (r >= 0) return InjectResult::kOk;
  const std::string why = BusError(error, r);
  sd_bus_error_free(&error);
  // A closed connection ends the portal for good; an error on an open one fails just this call.
  if (sd_bus_is_open(bus_->bus) <= 0) return giveUp("WARNING: desktop portal lost: " + why);
  // One flag covers all the Notify methods, so a desktop that rejects each call puts a single
  // warning in the log.
  if (!notify_error_logged_) {
    notify_error_logged_ = true;
    Logf("WARNING: desktop portal: %s failed: %s", method, why.c_str());
  }
  return InjectResult::kFailed;
}

InjectResult PortalInput::Move(int64_t x, int64_t y, int64_t width, int64_t height) {
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  if (InjectResult r = ready(); r != InjectResult::kOk) return r;
  if (stream_ != nullptr) return streamResult(stream_->Move(x, y, width, height));
  const Results& stream = bus_->started;
  // Without a shared screen there is nothing to place the pointer on. This fails the one operation
  // and leaves keys and buttons working.
  if (!stream.hasStream) return InjectResult::kFailed;
  auto scale = [](int64_t value, int64_t size, int32_t to) {
    const double scaled =
        size > 0 ? static_cast<double>(value) * to / static_cast<double>(size) : static_cast<double>(value);
    // Value 960 of size 1920 on a stream 1280 wide gives 960 * 1280 / 1920 = 640. Value 1920 would
    // give 1280, one past the edge, and is held to 1279. With a size of 0 or less the value is
    // used unscaled.
    return std::clamp(scaled, 0.0, static_cast<double>(to - 1));
  };
  return notify("NotifyPointerMotionAbsolute", "udd", stream.node, scale(x, width, stream.streamWidth),
                scale(y, height, stream.streamHeight));
}

InjectResult PortalInput::Button(uint32_t code, bool pressed) {
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  if (InjectResult r = ready(); r != InjectResult::kOk) return r;
  if (stream_ != nullptr) return streamResult(stream_->Button(code, pressed));
  return notify("NotifyPointerButton", "iu", static_cast<int32_t>(code), pressed ? 1u : 0u);
}

InjectResult PortalInput::Wheel(bool down) {
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  if (InjectResult r = ready(); r != InjectResult::kOk) return r;
  if (stream_ != nullptr) return streamResult(stream_->Wheel(down));
  // One discrete step per call: 1 scrolls down and -1 scrolls up.
  return notify("NotifyPointerAxisDiscrete", "ui", kVerticalAxis, down ? 1 : -1);
}

InjectResult PortalInput::Key(uint32_t code, bool pressed) {
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  if (InjectResult r = ready(); r != InjectResult::kOk) return r;
  if (stream_ != nullptr) return streamResult(stream_->Key(code, pressed));
  // Only the Notify route keeps this record, for Type to know which modifiers are down. It is
  // updated whether or not the call below succeeds.
  if (pressed) {
    held_.insert(code);
  } else {
    held_.erase(code);
  }
  return notify("NotifyKeyboardKeycode", "iu", static_cast<int32_t>(code), pressed ? 1u : 0u);
}

InjectResult PortalInput::Type(std::string_view text) {
  LockGuardWithWaits<std::timed_mutex> lock(mutex_);
  if (InjectResult r = ready(); r != InjectResult::kOk) return r;
  if (stream_ != nullptr) {
    int missing = 0;
    // streamResult may destroy the stream when it is lost; the count of missing characters is a
    // local, so it can still be logged.
    const InjectResult typed = streamResult(stream_->Type(text, &missing));
    if (missing > 0) Logf("WARNING: cannot type %d characters on this desktop", missing);
    return typed;
  }
  // Worked out at the first text and kept, since the keymap rarely changes; SetKeymap clears the
  // flag.
  if (!keysyms_known_) {
    typable_ = KeysymsOfKeymap(keymap_text_);
    keysyms_known_ = true;
  }
  const KeysymPlan plan = PlanKeysyms(text, typable_);
  InjectResult result = InjectResult::kOk;
  auto send = [&](const char* method, uint32_t value, bool pressed) {
    // After kLost giveUp has dropped bus_, so no further call may be made. After kFailed the rest
    // is still sent, so that keys are released and modifiers restored, and the failure is kept as
    // the result.
    if (result == InjectResult::kLost) return;
    InjectResult r = notify(method, "iu", static_cast<int32_t>(value), pressed ? 1u : 0u);
    if (r != InjectResult::kOk) result = r;
  };
  // The text goes in as it is: held modifiers are let go of around it.
  for (uint32_t code : kModifierCodes) {
    // With Ctrl held, a typed "a" would otherwise arrive as Ctrl+A. held_ itself is left
    // unchanged, so the loop after the text finds the same keys and presses them again.
    if (held_.count(code) != 0) send("NotifyKeyboardKeycode", code, false);
  }
  for (uint32_t keysym : plan.keysyms) {
    send("NotifyKeyboardKeysym", keysym, true);
    send("NotifyKeyboardKeysym", keysym, false);
  }
  for (uint32_t code : kModifierCodes) {
    if (held_.count(code) != 0) send("NotifyKeyboardKeycode", code, true);
  }
  if (plan.missing > 0) Logf("WARNING: cannot type %d characters on this desktop", plan.missing);
  return result;
}

}  // namespace orvanta
