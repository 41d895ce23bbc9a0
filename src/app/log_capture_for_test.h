// Test helper for the app folder's unit tests: sends the process-wide logger's
// output to an anonymous temporary file for the life of the object and hands
// back the messages without their date-and-time prefix. Use from one test at a
// time (the logger's destination is process-wide).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"

namespace orvanta {

class LogCaptureForTest {
 public:
  LogCaptureForTest() {
    char name[] = "/tmp/orvanta-log-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    SetLogFd(fd_);
  }
  ~LogCaptureForTest() {
    SetLogFd(2);
    close(fd_);
  }
  LogCaptureForTest(const LogCaptureForTest&) = delete;
  LogCaptureForTest& operator=(const LogCaptureForTest&) = delete;

  std::vector<std::string> Messages() const {
    std::string all;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd_, buf, sizeof buf, at)) > 0) {
      all.append(buf, static_cast<size_t>(n));
      at += n;
    }
    std::vector<std::string> out;
    size_t start = 0;
    while (start < all.size()) {
      size_t nl = all.find('\n', start);
      std::string line = all.substr(start, nl - start);
      // "YYYY/MM/DD HH:MM:SS[.uuuuuu] " comes before the message.
      size_t space = line.find(' ', 11);
      out.push_back(space == std::string::npos ? line : line.substr(space + 1));
      start = nl == std::string::npos ? all.size() : nl + 1;
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace orvanta
