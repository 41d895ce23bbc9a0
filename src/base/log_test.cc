#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

TEST(Log, BrowserTextForLogCutsLongTextsAndNamesTheirLength) {
  const std::string limit(kLogTextLimit, 'a');
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"short \x1b text", "short \\x1b text"},
      {limit, limit},
      {limit + "b", limit + "... (1025 bytes)"},
      // A two-byte character across the limit is left out whole.
      {std::string(kLogTextLimit - 1, 'a') + e_acute + "zz",
       std::string(kLogTextLimit - 1, 'a') + "... (1027 bytes)"},
      {std::string(kLogTextLimit - 2, 'a') + e_acute + "zz",
       std::string(kLogTextLimit - 2, 'a') + e_acute + "... (1026 bytes)"},
      // Control characters in the part kept are escaped after the cut.
      {std::string(kLogTextLimit, '\n') + "x",
       [] { std::string s; for (size_t i = 0; i < kLogTextLimit; ++i) s += "\\n"; return s; }() +
           "... (1025 bytes)"},
      // Bytes that are not UTF-8 are cut at the limit itself.
      {std::string(2000, '\x80'), std::string(kLogTextLimit, '\x80') + "... (2000 bytes)"},
      {std::string(3 << 20, 'x'), std::string(kLogTextLimit, 'x') + "... (3145728 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, BrowserTextForLog(c.text)) << c.text.substr(0, 40);
  }
}

// The system call that thread `tid` of this process is in, or -1.
long CurrentSyscall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

// Fills a pipe until a write would block, leaving the descriptor blocking.
void FillPipe(int write_fd) {
  int flags = fcntl(write_fd, F_GETFL);
  ASSERT_EQ(0, fcntl(write_fd, F_SETFL, flags | O_NONBLOCK));
  std::string chunk(4096, 'f');
  while (write(write_fd, chunk.data(), chunk.size()) > 0) {
  }
  ASSERT_EQ(0, fcntl(write_fd, F_SETFL, flags));
}

// TryLogLine on another thread, which must return within `limit`; a logger
// that waits on its descriptor would hang here instead.
bool TryLogLineWithin(std::string_view message, std::chrono::seconds limit) {
  auto result = std::async(std::launch::async, [message] { return TryLogLine(message); });
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "TryLogLine waited on the log";
    std::abort();  // the thread cannot be abandoned safely
  }
  return result.get();
}

TEST(Log, TryLogLineNeverWaitsOnTheLog) {
  int full[2], spare[2];
  ASSERT_EQ(0, pipe(full));
  ASSERT_EQ(0, pipe(spare));
  SetLogMicroseconds(true);
  SetLogFd(spare[1]);
  EXPECT_TRUE(TryLogLine("written at once"));

  // A full pipe that nobody reads: the line is dropped.
  FillPipe(full[1]);
  SetLogFd(full[1]);
  EXPECT_FALSE(TryLogLineWithin("dropped: pipe full", std::chrono::seconds(30)));

  // Another thread stuck writing to the full pipe holds the logger: the line
  // is dropped even though the descriptor now has room.
  std::promise<pid_t> tid;
  std::thread stuck([&tid] {
    tid.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    LogLine("stuck behind a full pipe");
  });
  pid_t stuck_tid = tid.get_future().get();
  while (CurrentSyscall(stuck_tid) != SYS_write) std::this_thread::yield();
  SetLogFd(spare[1]);
  EXPECT_FALSE(TryLogLineWithin("dropped: logger busy", std::chrono::seconds(30)));

  // Drain the full pipe so the stuck line completes.
  char buf[4096];
  std::thread drain([&] { while (read(full[0], buf, sizeof buf) > 0) {} });
  stuck.join();
  close(full[1]);
  drain.join();
  close(full[0]);
  SetLogFd(2);
  SetLogMicroseconds(false);
  close(spare[1]);
  std::string out;
  ssize_t n;
  while ((n = read(spare[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(spare[0]);
  EXPECT_NE(std::string::npos, out.find(" written at once\n")) << out;
  EXPECT_EQ(std::string::npos, out.find("dropped")) << out;
}

}  // namespace
}  // namespace orvanta
