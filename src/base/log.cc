#include "base/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fd.h"
#include "base/log_queue.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

std::atomic<bool> g_microseconds{false};

std::string MakeLine(std::string_view message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string line = FormatLogPrefix(now, g_microseconds.load());
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

// The logger's own duplicate of `fd`, closed when no line needs it any
// more; `fd` itself when it cannot be duplicated.
LogQueue::Destination DuplicateForLog(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return std::make_shared<const int>(fd);
  return LogQueue::Destination(new int(copy), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

// Writes `line` whole, or not at all where that can be undone: a write that
// stops part-way into a regular file (a full disk, a size limit) is cut back
// to where the line began, so the next line never follows half of this one.
// False, with errno set, when the line could not be written.
bool WriteLine(int fd, std::string_view line) {
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, line.data() + written, line.size() - written); });
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    const int error = n == 0 ? ENOSPC : errno;
    struct stat st = {};
    if (written > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // Appending leaves the offset at the end of what this line wrote.
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (end >= static_cast<off_t>(written)) {
        RetryOnEintr([&] { return ::ftruncate(fd, end - static_cast<off_t>(written)); });
      }
    }
    errno = error;
    return false;
  }
  return true;
}

// The lines the writer could not write since the last one it wrote, and why.
// The writer thread's own.
struct Unwritten {
  uint64_t lines = 0;
  int error = 0;
};

// Writes one entry: the note for the lines lost before it (dropped by the
// queue or refused by the destination), then its line. Lines that cannot be
// written are counted in *lost, and the note for them comes before the first
// line the destination takes again. A note that cannot be written is owed
// still, and its line waits behind it (lost too), so the note always comes
// first.
void WriteEntry(const LogQueue::Entry& entry, Unwritten* lost) {
  int fd = *entry.destination;
  const uint64_t missing = lost->lines + entry.droppedBefore;
  const uint64_t line_count = entry.line.empty() ? 0 : 1;
  if (missing > 0) {
    char note[160];
    if (lost->lines > 0) {
      std::snprintf(note, sizeof note, "NOTE: %llu log lines dropped (the log could not be written: %s)",
                    static_cast<unsigned long long>(missing), PosixError("", lost->error).c_str());
    } else {
      std::snprintf(note, sizeof note, "NOTE: %llu log lines dropped (the log was not being read)",
                    static_cast<unsigned long long>(missing));
    }
    if (!WriteLine(fd, MakeLine(note))) {
      lost->lines = missing + line_count;
      lost->error = errno;
      return;
    }
    *lost = Unwritten();
  }
  if (line_count > 0 && !WriteLine(fd, entry.line)) {
    lost->lines = 1;
    lost->error = errno;
  }
}

// The queue, the destination and the writer thread. Created at the first
// line and never destroyed: the writer thread and the exit paths use it until
// the process ends.
class Logger {
 public:
  Logger() : queue_(kLogQueueBytes, kLogQueueLines), destination_(DuplicateForLog(2)) {
    // The writer must never take a signal meant for the signal watcher:
    // it starts with every signal blocked.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      std::thread(&Logger::runWriter, this).detach();
      writer_running_ = true;
    } catch (const std::system_error&) {
      // Without a writer, lines are written by the threads that log them.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void Add(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!writer_running_) {
        WriteAll(*destination_, line);
        return;
      }
      queue_.Push(std::move(line), destination_);
    }
    work_.notify_one();
  }

  bool Flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = queue_.Popped() + queue_.Pending();
    return written_.wait_for(lock, limit, [&] { return written_count_ >= target; });
  }

  void SetFd(int fd) {
    LogQueue::Destination next = DuplicateForLog(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    destination_.swap(next);
    // `next` now holds the old destination, released here unless lines
    // still wait for it.
  }

 private:
  // The writer thread: takes one entry at a time and writes it without the
  // lock, so that a destination that does not take lines holds up nobody
  // but this thread.
  void runWriter() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.Empty(); });
      LogQueue::Entry entry = queue_.Pop();
      lock.unlock();
      WriteEntry(entry, &unwritten_);
      entry = {};  // its destination may be the last reference
      lock.lock();
      ++written_count_;
      written_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;       // an entry was queued
  std::condition_variable written_;    // an entry was written
  LogQueue queue_;                     // guarded by mutex_
  LogQueue::Destination destination_;  // for lines queued from now; guarded by mutex_
  uint64_t written_count_ = 0;         // entries written; guarded by mutex_
  Unwritten unwritten_;                // the writer thread's own
  bool writer_running_ = false;        // set once, before the first line
};

Logger& TheLogger() {
  static Logger& logger = *new Logger;
  return logger;
}

void Emit(std::string_view message) { TheLogger().Add(MakeLine(message)); }

}  // namespace

std::string FormatLogPrefix(const timespec& when, bool microseconds) {
  tm local{};
  time_t seconds = when.tv_sec;
  localtime_r(&seconds, &local);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (microseconds) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%06ld", static_cast<long>(when.tv_nsec / 1000));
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

bool FlushLog(std::chrono::milliseconds limit) { return TheLogger().Flush(limit); }

void SetLogFd(int fd) { TheLogger().SetFd(fd); }

void SetLogMicroseconds(bool on) { g_microseconds.store(on); }

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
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
