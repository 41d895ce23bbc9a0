// The one place that turns errno into text and retries system calls that
// a signal interrupted. Every folder uses these instead of strerror or its
// own EINTR loop.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace orvanta {

// "context: <strerror text>", or just the strerror text when context is empty.
std::string PosixError(std::string_view context, int error_number);

// Calls `call` until it does not fail with EINTR and returns its last result.
template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result == -1 && errno == EINTR) continue;
    return result;
  }
}

}  // namespace orvanta
