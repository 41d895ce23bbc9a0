// The records the no-op writes, one per run, and the FIFO they arrive in.
// One thread reads a RecordPipe at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "basics.h"

namespace bench {

struct Record {
  int64_t startNs;
  int64_t endNs;  // just before the no-op exits
  int64_t x;
  int64_t y;
  int64_t pid;
};

// Waits until process `pid` (not our child) has ended, through a pidfd.
void awaitExit(int64_t pid);

// The FIFO the no-op writes its records to. Opened read-write so that the
// no-op's non-blocking open always finds a reader and reads never see EOF.
class RecordPipe {
 public:
  explicit RecordPipe(const std::string& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) die("mkfifo " + path + ": " + std::strerror(errno));
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) die("open " + path + ": " + std::strerror(errno));
    ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }
  ~RecordPipe() { ::close(fd_); }
  const std::string& path() const { return path_; }

  // False when no record arrives within timeout_ms.
  bool Read(Record* r, int timeout_ms) {
    char* p = reinterpret_cast<char*>(r);
    size_t done = 0;
    while (done < sizeof *r) {
      pollfd pfd{fd_, POLLIN, 0};
      int n = ::poll(&pfd, 1, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      ssize_t got = ::read(fd_, p + done, sizeof *r - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  // Throws away whatever is waiting.
  void Drain() {
    Record r;
    while (Read(&r, 0)) {
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace bench
