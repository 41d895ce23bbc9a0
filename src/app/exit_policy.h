// The exit policy: the reconnect grace period after the last session ends,
// and the exit on SIGINT or SIGTERM. One object per process, created at
// start-up and never destroyed. cancelPendingExit and scheduleExit are called
// from session threads and serialised by exitMutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "input/input_handler.h"

namespace orvanta {

class ExitPolicy {
 public:
  ExitPolicy(bool autoExit, int64_t exitDelaySeconds, InputHandler& input)
      : autoExit_(autoExit), exitDelaySeconds_(exitDelaySeconds), input_(input) {}
  ExitPolicy(const ExitPolicy&) = delete;
  ExitPolicy& operator=(const ExitPolicy&) = delete;

  void cancelPendingExit();
  void scheduleExit();

  // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread
  // started afterwards) and starts the thread that waits for them.
  void StartSignalWatcher();

 private:
  bool autoExit_;
  int64_t exitDelaySeconds_;
  InputHandler& input_;
  std::mutex exitMutex;
};

}  // namespace orvanta
