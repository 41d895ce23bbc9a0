// The process-wide logger. Every line is "YYYY/MM/DD HH:MM:SS[.uuuuuu] message\n"
// in local time, written with one write(2) while holding the logger's lock, so
// lines from different threads never interleave and nothing is buffered in the
// process (a line that Logf returned from is already in the kernel). Safe to call
// from any thread. Logf and LogLine wait while the log cannot take a line (a
// full pipe nobody reads); TryLogLine, for the exit paths, never does.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace orvanta {

// Writes one line built from a printf-style format. A line feed is added unless
// the message already ends with one.
void Logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one line holding `message` as it is.
void LogLine(std::string_view message);

// Writes one line only if that can be done at once: when another thread is
// stuck writing (the lock stays held longer than a short moment) or the
// descriptor would block, nothing is written and false is returned. For the
// exit paths, which must end the process whatever the log does.
bool TryLogLine(std::string_view message);

// Sends every later line to `fd` (standard error until this is called). The
// logger does not own or close the descriptor.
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
