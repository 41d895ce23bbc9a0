// The signals that end the helper: SIGINT, SIGTERM and SIGHUP (the terminal
// it ran in closing). StartExitSignalWatcher blocks them on the main thread
// before any other thread exists, so every thread inherits the block and
// only the watcher's sigwait ever takes one: a signal can no longer land on
// a thread that would end the process without its clean-up. Programs the
// helper runs start with an empty mask (PosixRunner sets it).
#pragma once

#include <signal.h>

#include <functional>
#include <string>

namespace orvanta {

// SIGINT, SIGTERM and SIGHUP.
sigset_t ExitSignals();

// Blocks the exit signals on the calling thread and starts the thread that
// waits for them. Until SetExitSignalAction is called, a signal logs
// "Shutting down (signal received)...", gives the log its bounded time and
// ends the process with status 0: start-up holds nothing on the desktop yet.
// Call on the main thread before any other thread starts. On failure the
// signals are unblocked again (they then end the process by their default
// action) and false is returned with the reason in `err`.
bool StartExitSignalWatcher(std::string* err);

// What the watcher runs on the next exit signal, on its own thread, in place
// of the plain exit: it logs, cleans up and ends the process. Any thread;
// an action already running is not replaced.
void SetExitSignalAction(std::function<void()> action);

}  // namespace orvanta
