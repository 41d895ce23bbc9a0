// ScreenSize is the desktop's logical area in pixels, as the pointer
// messages are scaled to. A plain value; any thread.
#pragma once

#include <cstdint>

namespace orvanta {

struct ScreenSize {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};

}  // namespace orvanta
