#include "input/screen.h"

#include <limits>

#include "base/utf8_text.h"
#include "input/input_handler.h"

namespace orvanta {
namespace {

// Length of the white-space character at text[pos], or 0 when there is none.
size_t WhiteSpaceAt(std::string_view text, size_t pos) {
  Utf8Char c = DecodeUtf8(text, pos);
  // A byte that begins no character decodes to U+FFFD, which is not space.
  return IsUnicodeSpace(c.codePoint) ? c.length : 0;
}

std::optional<ScreenSize> SizeFromField(std::string_view field) {
  size_t x = field.find('x');
  if (x == std::string_view::npos || field.find('x', x + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return ScreenSize{ParseDimension(field.substr(0, x)), ParseDimension(field.substr(x + 1))};
}

// The "current W x H" of xrandr's "Screen N:" line: the whole X screen,
// every monitor on it, as xdotool and XTest address it.
std::optional<ScreenSize> XrandrScreenSize(std::string_view line) {
  auto fields = SplitFields(line);
  if (fields.empty() || fields[0] != "Screen") return std::nullopt;
  for (size_t i = 1; i + 3 < fields.size(); ++i) {
    if (fields[i] != "current" || fields[i + 2] != "x") continue;
    std::string_view height = fields[i + 3];
    if (!height.empty() && height.back() == ',') height.remove_suffix(1);
    return ScreenSize{ParseDimension(fields[i + 1]), ParseDimension(height)};
  }
  return std::nullopt;
}

}  // namespace

const std::vector<ScreenProbeCommand>& ScreenProbeCommands() {
  // GNOME's display-configuration query (gdbus ... GetCurrentState) is not
  // asked: nothing here reads a size from its reply, so it could only cost
  // start-up time.
  static const std::vector<ScreenProbeCommand> kCommands = {
      {ScreenProbe::kXdpyinfo, "xdpyinfo", {}},
      {ScreenProbe::kXrandr, "xrandr", {"--current"}},
      {ScreenProbe::kWlrRandr, "wlr-randr", {}},
  };
  return kCommands;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < line.size()) {
    size_t space = WhiteSpaceAt(line, pos);
    if (space > 0) {
      if (start != std::string_view::npos) fields.push_back(line.substr(start, pos - start));
      start = std::string_view::npos;
      pos += space;
    } else {
      if (start == std::string_view::npos) start = pos;
      size_t length = Utf8SequenceLength(line, pos);
      pos += length == 0 ? 1 : length;
    }
  }
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
  return fields;
}

int64_t ParseDimension(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // Accumulate towards the bound of the sign, stopping there.
  const int64_t bound = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : text) {
    int digit = c - '0';
    if (negative) {
      if (value < (bound + digit) / 10) return bound;
      value = value * 10 - digit;
    } else {
      if (value > (bound - digit) / 10) return bound;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::optional<ScreenSize> ParseScreenProbe(ScreenProbe probe, std::string_view output) {
  size_t start = 0;
  for (;;) {
    size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? end : end - start);
    std::optional<std::string_view> field;
    switch (probe) {
      case ScreenProbe::kXdpyinfo:
        if (line.find("dimensions:") != std::string_view::npos) {
          auto fields = SplitFields(line);
          if (fields.size() >= 2) field = fields[1];
        }
        break;
      case ScreenProbe::kXrandr:
        // The screen's line, not an output's mode: "Screen 0: minimum 8 x 8,
        // current 3200 x 1080, maximum 32767 x 32767".
        if (auto size = XrandrScreenSize(line)) return size;
        break;
      case ScreenProbe::kWlrRandr: {
        std::string_view trimmed = TrimUnicodeSpace(line);
        if (trimmed.find("current") != std::string_view::npos) {
          auto fields = SplitFields(trimmed);
          if (!fields.empty()) field = fields[0];
        }
        break;
      }
    }
    if (field) {
      if (auto size = SizeFromField(*field)) return size;
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

void InputHandler::detectScreenResolution() {
  for (const ScreenProbeCommand& command : ScreenProbeCommands()) {
    std::string output;
    if (!runner_.Capture(command.program, command.args, &output, kProbeTimeLimit).Ok()) {
      continue;
    }
    if (auto size = ParseScreenProbe(command.probe, output)) {
      SetScreenSize(size->width, size->height);
      return;
    }
  }
}

}  // namespace orvanta
