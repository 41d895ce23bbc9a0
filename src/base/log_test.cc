#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace orvanta {
namespace {

// Captures what the logger writes through a pipe.
class LogCapture {
 public:
  LogCapture() {
    EXPECT_EQ(0, pipe(fds_));
    SetLogFd(fds_[1]);
  }
  ~LogCapture() {
    SetLogFd(2);
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Read() {
    close(fds_[1]);
    fds_[1] = -1;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds_[2];
};

TEST(Log, LineFormatWithAndWithoutMicroseconds) {
  LogCapture capture;
  SetLogMicroseconds(false);
  Logf("Listening on %s", "127.0.0.1:9877");
  SetLogMicroseconds(true);
  Logf("port %d", 42);
  LogLine("ends with newline\n");
  LogLine("");
  SetLogMicroseconds(false);
  std::string out = capture.Read();
  std::regex want(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Listening on 127\\.0\\.0\\.1:9877\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} port 42\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} ends with newline\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} \n");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST(Log, PrefixIsLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  timespec when{};
  when.tv_sec = 1700000000;  // 2023-11-14 22:13:20 UTC
  when.tv_nsec = 1234567;
  EXPECT_EQ("2023/11/14 22:13:20 ", FormatLogPrefix(when, false));
  EXPECT_EQ("2023/11/14 22:13:20.001234 ", FormatLogPrefix(when, true));
}

TEST(Log, EscapeForLogNeutralisesControlCharacters) {
  EXPECT_EQ("plain é text", EscapeForLog("plain é text"));
  EXPECT_EQ("a\\nb\\r\\tc\\x1b[31m\\x7f\\x00", EscapeForLog(std::string_view("a\nb\r\tc\x1b[31m\x7f\0", 13)));
}

}  // namespace
}  // namespace orvanta
