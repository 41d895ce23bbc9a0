// Screen-size detection: the display-information tools that are asked, in
// order, and the pure functions that read a size from their output. The
// parsers are free functions any thread may call; the probing itself is
// InputHandler::detectScreenResolution, run once by Init at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/common/screen_size.h"

namespace orvanta {

enum class ScreenProbe { kXdpyinfo, kXrandr, kWlrRandr };

struct ScreenProbeCommand {
  ScreenProbe probe;
  const char* program;
  std::vector<std::string> args;
};

// The probes in the order they are tried.
const std::vector<ScreenProbeCommand>& ScreenProbeCommands();

// The size from a probe's standard output, or nothing when no line qualifies
// with a field of exactly two pieces around a lower-case "x" (xrandr: the
// screen's line, "Screen N: ... current W x H, ...", never an output's
// mode). A line that gets that far always gives a size, 0 for a piece that
// is not a number.
std::optional<ScreenSize> ParseScreenProbe(ScreenProbe probe, std::string_view output);

// A signed decimal integer (optional sign, one or more digits, nothing else)
// saturated to the 64-bit range; 0 when the text does not read so.
int64_t ParseDimension(std::string_view text);

// The fields of `line` separated by Unicode white space.
std::vector<std::string_view> SplitFields(std::string_view line);

}  // namespace orvanta
