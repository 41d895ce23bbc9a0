// Pieces every fuzz target shares: a check that stops the run with a message
// (so libFuzzer saves the input), the log sent to the null device, and
// helpers that cut the fuzzer's bytes into the values a target needs. Each
// target calls these from libFuzzer's one thread (the HTTP target's server
// threads never do).
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace orvanta::fuzz {

// A property that must hold for every input: when it does not, the run ends
// with the message and libFuzzer writes the input out as a crash.
#define FUZZ_CHECK(condition, what)                                                                    \
  do {                                                                                                 \
    if (!(condition)) {                                                                                \
      std::fprintf(stderr, "%s:%d: property failed: %s (%s)\n", __FILE__, __LINE__, #condition, what); \
      std::abort();                                                                                    \
    }                                                                                                  \
  } while (0)

// Sends the helper's log to the null device: a target logs for nearly every
// input, and the fuzzer's own output must stay readable. Call once.
inline void QuietLog() {
  static const bool done = [] {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) SetLogFd(fd);
    return true;
  }();
  (void)done;
}

// The input as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at each NUL byte: at most `limit` pieces, the last holding
// the rest (NUL bytes included).
inline std::vector<std::string> SplitAtNul(std::string_view text, size_t limit) {
  std::vector<std::string> out;
  while (out.size() + 1 < limit) {
    size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    out.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  out.emplace_back(text);
  return out;
}

// True when `text` is well-formed UTF-8 (checked here on its own, not with
// the helpers under test).
inline bool IsWellFormedUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace orvanta::fuzz
