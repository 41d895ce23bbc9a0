#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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
      {std::string(kLogTextLimit - 1, 'a') + e_acute + "zz", std::string(kLogTextLimit - 1, 'a') + "... (1027 bytes)"},
      {std::string(kLogTextLimit - 2, 'a') + e_acute + "zz",
       std::string(kLogTextLimit - 2, 'a') + e_acute + "... (1026 bytes)"},
      // Control characters in the part kept are escaped after the cut.
      {std::string(kLogTextLimit, '\n') + "x",
       [] {
         std::string s;
         for (size_t i = 0; i < kLogTextLimit; ++i) s += "\\n";
         return s;
       }() +
           "... (1025 bytes)"},
      // Bytes that are not UTF-8 are cut at the limit itself.
      {std::string(2000, '\x80'), std::string(kLogTextLimit, '\x80') + "... (2000 bytes)"},
      {std::string(3 << 20, 'x'), std::string(kLogTextLimit, 'x') + "... (3145728 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, BrowserTextForLog(c.text)) << c.text.substr(0, 40);
  }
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

// Reads `fd` to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(int fd)
      : thread_([this, fd] {
          char buf[4096];
          ssize_t n;
          while ((n = read(fd, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
        }) {}
  // Everything read, once the pipe's last writer has closed it.
  std::string Join() {
    thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

// The messages of `text` without their date-and-time prefixes (microseconds).
std::vector<std::string> MessagesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line.size() >= 27 ? line.substr(27) : line);
  return out;
}

TEST(Log, LinesNeverWaitForTheDestinationAndDropsAreCountedInPlace) {
  int p[2];
  ASSERT_EQ(0, pipe(p));
  FillPipe(p[1]);
  SetLogMicroseconds(true);
  SetLogFd(p[1]);
  close(p[1]);  // the logger keeps its own copy
  // Far more lines than the queue holds, on a pipe that nobody reads: a
  // logger that waited on its destination would hang here.
  const int total = static_cast<int>(kLogQueueLines) * 2;
  auto logged = std::async(std::launch::async, [] {
    for (int i = 0; i < total; ++i) Logf("line %d", i);
  });
  if (logged.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "logging waited on the log";
    std::abort();  // the thread cannot be abandoned safely
  }

  // The exit flush gives up after its bound.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(FlushLog(kExitLogFlushLimit));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, kExitLogFlushLimit);
  EXPECT_LT(waited, std::chrono::seconds(5));

  // Read again: the queued lines come out in order, then the note with the
  // count of what is missing, then the lines logged since.
  PipeReader reader(p[0]);
  EXPECT_TRUE(FlushLog(std::chrono::seconds(30)));
  LogLine("after");
  SetLogFd(2);  // the pipe's last write end closes once its lines are out
  EXPECT_TRUE(FlushLog(std::chrono::seconds(30)));
  SetLogMicroseconds(false);
  std::string text = reader.Join();
  close(p[0]);
  text = text.substr(text.find_first_not_of('f'));
  std::vector<std::string> messages = MessagesOf(text);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "after");
  messages.pop_back();
  // Each note stands where its lines are missing and counts them exactly.
  const std::string note_start = "NOTE: ", note_end = " log lines dropped (the log was not being read)";
  int next = 0, notes = 0, kept = 0;
  for (const std::string& m : messages) {
    if (m.rfind(note_start, 0) == 0 && m.size() > note_start.size() + note_end.size() &&
        m.compare(m.size() - note_end.size(), note_end.size(), note_end) == 0) {
      next += std::stoi(m.substr(note_start.size()));
      ++notes;
      continue;
    }
    ASSERT_EQ(m, "line " + std::to_string(next));
    ++next;
    ++kept;
  }
  EXPECT_EQ(next, total);
  EXPECT_GE(notes, 1);
  EXPECT_GE(kept, static_cast<int>(kLogQueueLines));  // the queue was full before it dropped
}

// A destination that refuses every line (the null device that is always
// full): the lines are counted, and the note comes before the first line the
// next destination takes.
TEST(Log, LinesTheDestinationRefusesAreCountedInTheNextNote) {
  TempDir dir;
  const std::string path = dir.Write("log", "");
  int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_GE(full, 0);
  SetLogMicroseconds(true);
  SetLogFd(file);
  LogLine("before");
  SetLogFd(full);
  for (int i = 0; i < 3; ++i) LogLine("lost");
  SetLogFd(file);
  LogLine("after");
  EXPECT_TRUE(FlushLog(std::chrono::seconds(30)));
  SetLogFd(2);
  SetLogMicroseconds(false);
  ::close(full);
  ::close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(MessagesOf(text.str()),
            (std::vector<std::string>{
                "before",
                "NOTE: 3 log lines dropped (the log could not be written: No space left on device)",
                "after",
            }));
}

}  // namespace
}  // namespace orvanta
