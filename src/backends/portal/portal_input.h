// PortalInput is the VirtualInput of desktops that keep input to themselves
// (GNOME, KDE Plasma on Wayland): the XDG desktop portal's RemoteDesktop on
// the session bus, through sd-bus (on the Notify* route with a ScreenCast
// stream of one monitor for absolute motion). Open only finds the portal.
// The portal session starts at the first operation, when the desktop asks
// the user for consent, and lives as long as the helper's one bus
// connection, so the user is asked once per helper start (never again where
// the portal keeps a restore token, which is saved under the user's state
// directory). Operations come from any
// session thread, one at a time under one mutex; the one that starts the
// session waits for the user's answer, the others for it. Where the portal
// offers an input stream (ConnectToEIS) and libei loads, input goes through
// that stream (backends/libei/ei_sender.h); otherwise through the portal's
// Notify* calls. Either way the session's keyboard is made to exist with a
// lone Shift tap as the session starts, so that no real key is lost to it.
// Once the user refused, the session could not start or the desktop ended
// it, every operation answers kLost at once, without asking again: the
// caller goes on without the portal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "backends/common/virtual_input.h"
#include "backends/libei/portal_route.h"
#include "backends/portal/typable_keysyms.h"
#include "base/environment.h"

struct sd_bus;

namespace orvanta {

struct PortalBus;
class EiSender;
struct LibeiLibrary;

class PortalInput : public VirtualInput {
 public:
  // Every bus call but the consent dialog's answer must be answered within
  // this long, or counts as failed.
  static constexpr int kAnswerTimeLimitMs = 5000;

  // `getenv` finds the state directory (XDG_STATE_HOME, HOME).
  explicit PortalInput(EnvironmentReader getenv = nullptr);
  ~PortalInput() override;
  PortalInput(const PortalInput&) = delete;
  PortalInput& operator=(const PortalInput&) = delete;

  // Connects to the session bus and asks the portal whether it offers
  // RemoteDesktop with a keyboard and a pointer: kNoCompositor when there is
  // no session bus, kNotOffered when the portal is missing or offers less.
  // Sets *width and *height to 0: the stream's size is known only once the
  // session has started. Call once, on the start-up thread.
  OpenResult Open(int64_t* width, int64_t* height, std::string* why) override;

  // The desktop's keymap (XKB text; empty for the default layout), which
  // decides what Type can enter. Set before the first operation.
  void SetKeymap(std::string keymap_text);

  // x, y of a screen `width` by `height` pixels, scaled to the stream.
  InjectResult Move(int64_t x, int64_t y, int64_t width, int64_t height) override;
  InjectResult Button(uint32_t code, bool pressed) override;
  InjectResult Wheel(bool down) override;
  InjectResult Key(uint32_t code, bool pressed) override;
  // Types what the keymap can and logs how many characters it could not,
  // once per text.
  InjectResult Type(std::string_view text) override;

 private:
  enum class State { kClosed, kFound, kStarted, kGone };

  // At Open: the input stream where the portal lists ConnectToEIS and libei
  // loads (which it logs when not), else the Notify* calls.
  PortalRoute chooseRoute(sd_bus* bus);
  // Under mutex_: starts the session when none has been asked for yet, and
  // notices a session that ended. kOk when operations can go ahead.
  InjectResult ready();
  // Under mutex_: asks for the session and waits for the user's answer, one
  // portal request after the other (each false with the reason in *err).
  bool start();
  // CreateSession: the session's path, its Closed signal watched.
  bool createSession(std::string* err);
  // SelectDevices: keyboard and pointer, kept (version 2) with the token of
  // an earlier consent.
  bool selectDevices(const std::string& restore_token, std::string* err);
  // SelectSources: one monitor, for absolute motion. False, with a warning
  // logged, when the desktop shares none (keys and buttons still work).
  bool selectSources();
  // Start: the desktop asks the user; the devices and the stream it gave in
  // the bus's Start results.
  enum class StartAnswer { kStarted, kRefused, kFailed };
  StartAnswer startSession(std::string* err);
  // After Start, on the input-stream route: ConnectToEIS and libei on its
  // socket. False with the reason in *err; *fall_back when the portal
  // refused the stream itself, so that its Notify* calls still serve.
  bool connectInputStream(bool* fall_back, std::string* err);
  // A lone Shift tap, so that the desktop makes the session's keyboard now
  // rather than at (and instead of) the first real key.
  void wakeKeyboard();
  // Under mutex_: kLost from the input stream gives up.
  InjectResult streamResult(InjectResult result);
  // Under mutex_: gives up for good, with `warning` logged.
  InjectResult giveUp(const std::string& warning);
  // Under mutex_: one Notify call of RemoteDesktop on the session.
  template <typename... Args>
  InjectResult notify(const char* method, const char* signature, Args... args);

  EnvironmentReader getenv_;
  std::timed_mutex mutex_;          // locked with LockWithWaits (base/blocking_wait.h)
  std::unique_ptr<PortalBus> bus_;  // under mutex_
  State state_ = State::kClosed;
  uint32_t version_ = 1;                      // RemoteDesktop's interface version
  PortalRoute route_ = PortalRoute::kNotify;  // chosen at Open
  const LibeiLibrary* libei_ = nullptr;       // loaded at Open where offered
  std::unique_ptr<EiSender> stream_;          // under mutex_, on the input-stream route once started
  std::string keymap_text_;                   // set at start-up
  bool keysyms_known_ = false;
  KeysymSet typable_;        // what the keymap can type, found at the first text
  std::set<uint32_t> held_;  // key codes pressed and not released
  bool notify_error_logged_ = false;
};

}  // namespace orvanta
