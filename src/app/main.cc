// The helper's entry: parses the command line, sets up the log, resolves the
// configuration, initialises input injection, and serves browser sessions on
// the loopback address until the exit policy ends the process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/browser_origins.h"
#include "app/config.h"
#include "app/desktop_events.h"
#include "app/exit_policy.h"
#include "app/exit_signals.h"
#include "app/in_process.h"
#include "app/open_file_limit.h"
#include "app/options.h"
#include "app/socket_activation.h"
#include "backends/portal/portal_input.h"
#include "backends/wlroots/wayland_input.h"
#include "base/build_info.h"
#include "base/fd.h"
#include "base/log.h"
#include "base/posix_error.h"
#include "input/input_handler.h"
#include "session/listener.h"
#include "session/session_context.h"
#include "session/status.h"
#include "tools/posix_runner.h"

namespace orvanta {
namespace {

// A write to a closed pipe or socket fails with EPIPE instead of ending the
// helper: the log on a standard error that nobody reads any more, Xlib's
// connection to a display that went away. Programs the helper runs start
// with default dispositions again (PosixRunner resets them).
void IgnoreBrokenPipes() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

int Run(int argc, char** argv) {
  // A launcher may start the helper with standard input, output or error
  // closed: the listening socket must not take one of those numbers.
  std::string descriptors_err;
  bool standard_descriptors = OpenClosedStandardDescriptors(&descriptors_err);
  IgnoreBrokenPipes();
  // Before any other thread starts, so that every thread inherits the block
  // and only the watcher takes SIGINT, SIGTERM and SIGHUP.
  std::string signals_err;
  bool signals_watched = StartExitSignalWatcher(&signals_err);

  // 1. The command line.
  std::vector<std::string> args(argv + 1, argv + argc);
  Options options;
  std::string err;
  std::string program = argc > 0 ? argv[0] : "orvanta-helper";
  switch (ParseOptions(args, &options, &err)) {
    case ParseResult::kHelp:
      WriteAll(2, UsageText(program));
      return 0;
    case ParseResult::kError:
      WriteAll(2, err + "\n" + UsageText(program));
      return 2;
    case ParseResult::kRun:
      break;
  }

  // Tool runs keep the inherited environment; the helper's own may change.
  static PosixRunner runner;
  // Read before the helper's own changes: "xdotool type" runs get a UTF-8
  // character type whenever the inherited one is not.
  const CommandRunner::EnvironmentChanges type_environment = Utf8CtypeChanges(Utf8CtypeFix(nullptr));
  if (options.inProcess) PrepareInProcessEnvironment(runner);

  // 2. The log file, if any: appended to, created 0644 (less the umask).
  int log_fd = 2;
  if (!options.log.empty()) {
    int fd = RetryOnEintr([&] { return ::open(options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); });
    if (fd < 0) {
      Logf("Cannot open log file: %s", PosixError("open " + options.log, errno).c_str());
      return 1;
    }
    SetLogFd(fd);
    log_fd = fd;
  }

  // 3. Microseconds in every line from here on.
  SetLogMicroseconds(true);
  if (!standard_descriptors) {
    Logf("WARNING: a standard descriptor stays closed: %s", descriptors_err.c_str());
  }
  if (!signals_watched) {
    Logf("WARNING: exit signals end the helper without its clean-up: %s", signals_err.c_str());
  }
  // Idle connections must not run out of descriptors at a service's default
  // soft limit.
  if (!RaiseOpenFileLimit(&err)) Logf("WARNING: cannot raise the open file limit: %s", err.c_str());
  const int listen_fd = TakeActivationSocket();  // before any program is run

  // 4. The server key and the origin allow-list.
  HelperConfig config = LoadConfig(options.serverKey, options.allowedOrigins);

  // 5. Input injection. These objects live until the process ends.
  // The compositor's devices and the desktop portal, opened by Init on
  // Wayland only (the portal when nothing before it serves); never
  // destroyed, since sessions may use them to the end.
  static WaylandInput& wayland = *new WaylandInput;
  static PortalInput& portal = *new PortalInput;
  static InputHandler input(runner, BackendSetup{&wayland, &portal, nullptr, type_environment});
  if (!input.Init(&err)) {
    Logf("WARNING: Input handler init failed: %s", err.c_str());
    LogLine("Mouse/keyboard injection may not work.");
  }
  portal.SetKeymap(wayland.SeatKeymap());  // what text the portal can type
  input.SetKeymap(wayland.SeatKeymap());   // what key the Wayland routes press for a character
  // What the backend in use sets up for the command line (in-process
  // injection, the XTEST keyboard); what it loads and opens waits for the
  // first page to connect.
  input.StartBackend(options.inProcess, log_fd);

  // 6. Shared session state.
  // The exit policy is never destroyed: the signal watcher may use it until
  // the very end of the process.
  static ExitPolicy& exit_policy = *new ExitPolicy(options.autoExit, options.exitDelay, input);
  static SystemMonitor monitor;
  StartDesktopEvents(options.localActivity, options.systemEvents, input, monitor);

  // 7. What every session receives.
  SessionContext context;
  context.input = &input;
  context.monitor = &monitor;
  context.serverKey = config.ServerKey;
  context.cancelPendingExit = [] { exit_policy.cancelPendingExit(); };
  context.scheduleExit = [] { exit_policy.scheduleExit(); };
  context.origins = MakeOriginGate(
      config.allowedOrigins, [](const char* name) { return std::getenv(name); }, exit_policy);
  context.coalesceMoves = options.coalesceMoves;
  // What start-up left for a page to be there.
  context.pageConnected = [] {
    input.PageConnected();
    DesktopEventsPageConnected();
  };

  // 8. An exit signal cleans up from here on.
  exit_policy.StartSignalWatcher();

  // 9, 10. The banner, logged before the socket is opened.
  std::string address = "127.0.0.1:" + std::to_string(options.port);
  Logf("=== Orvanta Helper v%s ===", kHelperVersion);
  Logf("Platform: %s/%s", kOsName, kArchName);
  if (options.autoExit) {
    Logf("Auto-exit: enabled (delay: %llds)", static_cast<long long>(options.exitDelay));
  } else {
    LogLine("Auto-exit: disabled (helper will keep running)");
  }
  Logf("Listening on %s", address.c_str());
  LogLine("Waiting for browser connection...");

  // 11. Serve until the process is ended.
  if (listen_fd < 0 && !IsValidPort(options.port)) {
    Logf("Server failed: listen tcp: address %s: invalid port", address.c_str());
    return 1;
  }
  if (!Serve("127.0.0.1", static_cast<int>(options.port), context, &err, listen_fd)) {
    Logf("Server failed: %s", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace orvanta

// The log gets its bounded time to write what is queued (the reason for a
// failure above all), then the process ends whatever the log does.
int main(int argc, char** argv) {
  int status = orvanta::Run(argc, argv);
  orvanta::FlushLog(orvanta::kExitLogFlushLimit);
  return status;
}
