// File descriptors: OwnedFd closes the one it holds when it goes out of scope,
// and WriteAll writes a whole buffer. Any thread may use them; one OwnedFd
// belongs to one thread at a time.
#pragma once

#include <string_view>

namespace orvanta {

class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_;
};

// Writes all of `data` to `fd`, going on after short writes and signals.
// False when a write fails; what was written by then stays written.
bool WriteAll(int fd, std::string_view data);

}  // namespace orvanta
