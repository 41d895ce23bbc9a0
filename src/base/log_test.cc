#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <vector>
#include <string>

#include "base/test_support.h"

namespace orvanta {
namespace {

// True when `line` is "YYYY/MM/DD HH:MM:SS[.uuuuuu] " followed by `message`.
bool HasPrefix(const std::string& line, bool micro, const std::string& message) {
  std::string shape = micro ? "dddd/dd/dd dd:dd:dd.dddddd " : "dddd/dd/dd dd:dd:dd ";
  if (line.size() != shape.size() + message.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return line.compare(shape.size(), std::string::npos, message) == 0;
}

TEST(Log, LineFormatWithAndWithoutMicroseconds) {
  LogCapture capture;
  SetLogMicroseconds(false);
  Logf("Listening on %s", "127.0.0.1:9877");
  SetLogMicroseconds(true);
  Logf("port %d", 42);
  LogLine("ends with newline\n");
  LogLine("");
  SetLogMicroseconds(false);
  std::string out = capture.Text();
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(4u, lines.size()) << out;
  EXPECT_TRUE(HasPrefix(lines[0], false, "Listening on 127.0.0.1:9877")) << lines[0];
  EXPECT_TRUE(HasPrefix(lines[1], true, "port 42")) << lines[1];
  EXPECT_TRUE(HasPrefix(lines[2], true, "ends with newline")) << lines[2];
  EXPECT_TRUE(HasPrefix(lines[3], true, "")) << lines[3];
  EXPECT_EQ('\n', out.back());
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
