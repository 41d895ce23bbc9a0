// The process-wide logger. Every line is "YYYY/MM/DD HH:MM:SS[.uuuuuu] message\n"
// in local time. Logf and LogLine may be called from any thread and never
// wait on the log's destination: they put the line into a bounded queue (see
// LogQueue) that one writer thread drains, with one write(2) per line, in
// the order the lines were queued. A destination that does not take lines
// (a pipe nobody reads) therefore holds up only the writer; when the queue
// is full, lines are dropped and the first line written after them is
// "NOTE: N log lines dropped (the log was not being read)". A line the
// destination refuses (a full disk) is never left written in part; it is
// counted the same way, and the note ("... (the log could not be written:
// REASON)") comes before the first line the destination takes again. The
// writer thread blocks every signal; it lives until the process ends.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace orvanta {

// Logs one line built from a printf-style format. A line feed is added unless
// the message already ends with one. The date and time are those of the call.
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs one line holding `message` as it is.
void LogLine(std::string_view message);

// The most lines, and bytes of lines, that wait for the writer.
constexpr size_t kLogQueueLines = 4096;
constexpr size_t kLogQueueBytes = 1 << 20;

// Waits until every line queued before the call has been written, or until
// `limit` has passed; true when they were all written. Any thread.
bool FlushLog(std::chrono::milliseconds limit);

// How long the log is given to write what is queued when the process ends
// (a signal, the grace period, a failure at start-up); the process then ends
// whatever the log does.
constexpr std::chrono::milliseconds kExitLogFlushLimit{100};

// Sends every later line to `fd` (standard error until this is called);
// lines queued before still go where they were going. The logger keeps a
// duplicate of `fd` of its own (close-on-exec, above the standard
// descriptors), so the caller may close `fd` at once and a later change to
// what `fd` refers to does not move the log.
void SetLogFd(int fd);

// Switches the prefix between seconds and microseconds resolution.
void SetLogMicroseconds(bool on);

// The prefix for a moment in local time, with the trailing space.
std::string FormatLogPrefix(const timespec& when, bool microseconds);

// A browser-supplied text made safe for a log line: control characters are
// escaped (\n, \r, \t, other bytes below 0x20 and 0x7f as \xHH), so a page
// cannot forge or split log lines. Everything else is kept as it is.
std::string EscapeForLog(std::string_view text);

// The most bytes of one browser text that a log line shows.
constexpr size_t kLogTextLimit = 1024;

// A browser text for a log line: escaped as EscapeForLog does, and when it is
// longer than kLogTextLimit bytes, cut there (back to the start of a UTF-8
// sequence cut in two) and followed by "... (N bytes)" with its whole length,
// so a page cannot flood the log. Use it wherever a line quotes browser text.
std::string BrowserTextForLog(std::string_view text);

}  // namespace orvanta
