// BackendCandidates makes every backend once and lists them in the order
// they are tried on each kind of desktop: the one place that names them. The
// InputHandler takes the first candidate whose probe succeeds; when the
// desktop portal gives up, the next one after it. Made on the start-up
// thread with the handler; afterwards never changed, so any thread may read
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "backends/common/backend.h"
#include "backends/common/virtual_input.h"
#include "backends/x11/injector.h"
#include "tools/runner.h"

namespace orvanta {

// What the backends are made with: the desktop devices start-up made (or
// fakes in tests; a backend whose device is missing is no candidate), and
// the changes every "xdotool type" run makes to its environment (see
// X11Backend::SetTypeEnvironment).
struct BackendSetup {
  VirtualInput* compositor = nullptr;  // the compositor's virtual pointer and keyboard
  VirtualInput* portal = nullptr;      // the desktop portal's remote desktop session
  Injector* injector = nullptr;        // in-process X11 injection from the start (tests)
  CommandRunner::EnvironmentChanges typeEnvironment = {};
};

class BackendCandidates {
 public:
  // A failed run or call of any backend advances `errors`; `portal_lost` is
  // called when the desktop portal gives up.
  BackendCandidates(CommandRunner& runner, std::atomic<uint64_t>& errors, const BackendSetup& setup,
                    std::function<void()> portal_lost);
  ~BackendCandidates();
  BackendCandidates(const BackendCandidates&) = delete;
  BackendCandidates& operator=(const BackendCandidates&) = delete;

  // The candidates on a desktop of kind `server`, in order; a backend may be
  // listed twice when its probe differs by its place.
  const std::vector<InjectionBackend*>& For(DisplayServer server) const;
  // The backend of route `kind`; null for backendNone or a missing device.
  InjectionBackend* OfKind(InputBackend kind) const {
    return kind > backendNone && kind < kInputBackendCount ? by_kind_[kind] : nullptr;
  }
  // Every backend, once.
  const std::vector<std::unique_ptr<InjectionBackend>>& All() const { return all_; }

 private:
  InjectionBackend* add(std::unique_ptr<InjectionBackend> backend);

  std::vector<std::unique_ptr<InjectionBackend>> all_;
  InjectionBackend* by_kind_[kInputBackendCount] = {};
  std::vector<InjectionBackend*> x11_;
  std::vector<InjectionBackend*> wayland_;
};

// Reads XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY through `getenv`.
DisplayServer detectDisplayServer(const std::function<const char*(const char*)>& getenv);

// What the log says when no candidate serves on a desktop of kind `server`.
void LogNoBackend(DisplayServer server);

}  // namespace orvanta
