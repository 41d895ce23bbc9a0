// Test helpers for the input handler: a log capture and a handler wired to
// a recording fake runner. Used by one test thread at a time.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "input/input_handler.h"
#include "tools/fake_runner.h"

namespace orvanta {

// Browser messages as the decoder would produce them.
inline InputMessage MouseMsg(const std::string& action, double x = 0, double y = 0,
                             int64_t button = 0, double delta_y = 0) {
  InputMessage msg;
  msg.Type = "mouse";
  msg.Action = action;
  msg.X = x;
  msg.Y = y;
  msg.Button = button;
  msg.DeltaY = delta_y;
  return msg;
}

inline InputMessage KeyMsg(const std::string& action, const std::string& key,
                           const std::string& code, std::map<std::string, bool> modifiers = {}) {
  InputMessage msg;
  msg.Type = "key";
  msg.Action = action;
  msg.Key = key;
  msg.Code = code;
  msg.Modifiers = std::move(modifiers);
  return msg;
}

// Collects the lines the process-wide logger writes while it is alive,
// without their date-and-time prefix.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { SetLogFd(fileno(file_)); }
  ~LogCapture() {
    SetLogFd(2);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every message so far, in order.
  std::vector<std::string> Messages() const {
    std::string all;
    char buf[4096];
    for (off_t offset = 0;;) {
      ssize_t n = ::pread(fileno(file_), buf, sizeof buf, offset);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
      offset += n;
    }
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = all.substr(start, nl - start);
      // "YYYY/MM/DD HH:MM:SS " or "YYYY/MM/DD HH:MM:SS.uuuuuu "
      size_t prefix = line.size() > 19 && line[19] == '.' ? 27 : 20;
      out.push_back(line.size() >= prefix ? line.substr(prefix) : line);
    }
    return out;
  }

 private:
  std::FILE* file_;
};

// An InputHandler on a 1920x1080 screen with the given backend, both tools
// installed in its fake runner.
struct HandlerRig {
  explicit HandlerRig(InputBackend backend) {
    runner.installed = {"xdotool", "ydotool"};
    handler.backend = backend;
    handler.screenWidth = 1920;
    handler.screenHeight = 1080;
  }
  FakeRunner runner;
  InputHandler handler{runner};
};

}  // namespace orvanta
