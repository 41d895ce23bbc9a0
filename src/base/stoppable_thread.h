// StoppableThread runs one loop on a thread of its own and ends it on demand:
// the loop polls stopFd() beside its own descriptors and returns once that
// is readable. Start and Stop are called by the owner, from one thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "base/fd.h"

namespace orvanta {

class StoppableThread {
 public:
  StoppableThread() = default;
  ~StoppableThread() { Stop(); }
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;

  // Starts `loop` on a new thread. False with the reason in *err.
  bool Start(std::function<void()> loop, std::string* err);
  // Makes stopFd() readable and waits for the loop to return; nothing when
  // the thread is not running.
  void Stop();
  // An eventfd, readable once Stop has been called.
  int StopFd() const { return stop_fd_.Get(); }

 private:
  OwnedFd stop_fd_;
  std::thread thread_;
};

}  // namespace orvanta
