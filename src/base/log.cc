#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/fd.h"

namespace orvanta {
namespace {

std::mutex g_log_mutex;
std::atomic<int> g_log_fd{2};
std::atomic<bool> g_microseconds{false};

void Emit(std::string_view message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string line = FormatLogPrefix(now, g_microseconds.load());
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(g_log_mutex);
  WriteAll(g_log_fd.load(), line);  // a failing log has nowhere left to report
}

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

}  // namespace orvanta
