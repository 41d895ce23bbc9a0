#include "app/exit_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

// The action for the next signal; set once start-up has something to clean
// up. Lives until the process ends: the watcher may read it at the very end.
struct Watcher {
  std::mutex mutex;
  std::function<void()> action;  // guarded by mutex; empty: the plain exit
};

Watcher& TheWatcher() {
  static Watcher& watcher = *new Watcher;
  return watcher;
}

void WaitForExitSignal() {
  sigset_t set = ExitSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0 || !sigismember(&set, signal)) {
  }
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(TheWatcher().mutex);
    action = TheWatcher().action;
  }
  if (action) {
    action();  // ends the process
    return;
  }
  LogLine("Shutting down (signal received)...");
  FlushLog(kExitLogFlushLimit);
  _exit(0);
}

}  // namespace

sigset_t ExitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

bool StartExitSignalWatcher(std::string* err) {
  TheWatcher();  // built before a signal can need it
  sigset_t set = ExitSignals();
  int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) {
    *err = PosixError("pthread_sigmask", rc);
    return false;
  }
  try {
    std::thread(WaitForExitSignal).detach();
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    *err = std::string("cannot start the signal watcher: ") + e.what();
    return false;
  }
  return true;
}

void SetExitSignalAction(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(TheWatcher().mutex);
  TheWatcher().action = std::move(action);
}

}  // namespace orvanta
