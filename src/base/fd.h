// File descriptors: OwnedFd closes the one it holds when it goes out of scope,
// WriteAll writes a whole buffer, ReadWholeFile reads a whole file, and
// OpenClosedStandardDescriptors keeps 0, 1 and 2 taken. Any thread may use the first two; one OwnedFd belongs to
// one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int Get() const { return fd_; }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_;
};

// Writes all of `data` to `fd`, going on after short writes and signals.
// False when a write fails; what was written by then stays written.
bool WriteAll(int fd, std::string_view data);

// The whole content of the regular file at `path` into *content. Opened
// without waiting (a FIFO nobody writes to cannot block the caller), then
// refused when it is not a regular file (a FIFO, a device, a directory).
// False when it cannot be opened or read, is not a regular file, or holds
// more than `limit` bytes: *content is then empty and, when `err` is given,
// the reason (with the path) is in *err; *missing, when given, says whether
// the path names nothing at all (ENOENT, ENOTDIR).
bool ReadWholeFile(const std::string& path, size_t limit, std::string* content, std::string* err = nullptr,
                   bool* missing = nullptr);

// Opens the null device on each of the descriptors 0, 1 and 2 that is
// closed, and leaves the open ones as they are, so that no socket or file
// the process opens later lands there (where the log, or a program the
// process runs, would write into it). Call first thing at start-up, on the
// main thread, before anything else opens a descriptor. False, with the
// reason in *err, when the null device cannot be opened.
bool OpenClosedStandardDescriptors(std::string* err);

}  // namespace orvanta
