#include "base/log.h"

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/fd.h"

namespace orvanta {
namespace {

// Held across each write(2), which blocks while the descriptor cannot take
// the line. Timed, so that TryLogLine can give up on a writer that is stuck.
std::timed_mutex g_log_mutex;
std::atomic<int> g_log_fd{2};
std::atomic<bool> g_microseconds{false};

// Writes the whole of a short line if the descriptor takes it without
// blocking, and nothing otherwise. A socket (the journal's stream) is asked
// with MSG_DONTWAIT. Anything else is polled first: a pipe or terminal that
// reports room takes a write of up to PIPE_BUF bytes without blocking. The
// descriptor's own flags are never changed, since other processes share them.
bool WriteAllNow(int fd, const char* data, size_t size) {
  ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) return static_cast<size_t>(n) == size;
  if (errno != ENOTSOCK || size > PIPE_BUF) return false;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
  n = ::write(fd, data, size);
  return n >= 0 && static_cast<size_t>(n) == size;
}

std::string MakeLine(std::string_view message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string line = FormatLogPrefix(now, g_microseconds.load());
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

void Emit(std::string_view message) {
  std::string line = MakeLine(message);
  std::lock_guard<std::timed_mutex> lock(g_log_mutex);
  WriteAll(g_log_fd.load(), line);  // a failing log has nowhere left to report
}

// How long TryLogLine waits for another line to finish. A line that can be
// written takes microseconds; one held longer is stuck on its descriptor.
constexpr std::chrono::milliseconds kTryLockWait{50};

}  // namespace

std::string FormatLogPrefix(const timespec& when, bool microseconds) {
  tm local{};
  time_t seconds = when.tv_sec;
  localtime_r(&seconds, &local);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d",
                        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour, local.tm_min, local.tm_sec);
  if (microseconds) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%06ld",
                       static_cast<long>(when.tv_nsec / 1000));
  }
  std::string prefix(buf, static_cast<size_t>(n));
  prefix.push_back(' ');
  return prefix;
}

void Logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (size > 0) {
    message.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    message.resize(static_cast<size_t>(size));
  }
  va_end(args);
  Emit(message);
}

void LogLine(std::string_view message) { Emit(message); }

bool TryLogLine(std::string_view message) {
  std::string line = MakeLine(message);
  std::unique_lock<std::timed_mutex> lock(g_log_mutex, std::defer_lock);
  if (!lock.try_lock_for(kTryLockWait)) return false;
  return WriteAllNow(g_log_fd.load(), line.data(), line.size());
}

void SetLogFd(int fd) { g_log_fd.store(fd); }

void SetLogMicroseconds(bool on) { g_microseconds.store(on); }

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::string BrowserTextForLog(std::string_view text) {
  if (text.size() <= kLogTextLimit) return EscapeForLog(text);
  size_t cut = kLogTextLimit;
  // Back to the first byte of a sequence the cut would split: at most three
  // continuation bytes (10xxxxxx) precede the cut inside one sequence.
  for (size_t back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = kLogTextLimit;  // not UTF-8: cut as is
  std::string out = EscapeForLog(text.substr(0, cut));
  out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace orvanta
