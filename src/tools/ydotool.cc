/*
 * Builds ydotool argument vectors and, from captured help text, recognises the old command line by
 * looking for one subcommand on a line of its own.
 */
#include "tools/ydotool.h"

namespace orvanta::ydotool {

Args MouseMove(int64_t x, int64_t y) {
  return {"mousemove", "--absolute", "-x", std::to_string(x), "-y", std::to_string(y)};
}

Args Click(std::string_view code) { return {"click", std::string(code)}; }

Args WheelStep(bool down) { return {"mousemove", "--wheel", "-y", down ? "-1" : "1"}; }

Args Key(std::string_view code, bool pressed) {
  std::string arg(code);
  arg += pressed ? ":1" : ":0";
  return {"key", std::move(arg)};
}

Args TypeCharacter(std::string_view character) { return {"type", std::string(character)}; }

Args Help() { return {"--help"}; }

bool HelpIsOldCommandLine(std::string_view help) {
  // One command name per line, indented.
  while (!help.empty()) {
    size_t end = help.find('\n');
    std::string_view line = help.substr(0, end);
    size_t first = line.find_first_not_of(" \t");
    size_t last = line.find_last_not_of(" \t\r");
    // A blank line has no first character, so that is tested before substr. For "  recorder\r",
    // first is 2 and last is 9, so eight characters are compared; "recorders" fails because the
    // whole trimmed line must match.
    if (first != std::string_view::npos && line.substr(first, last - first + 1) == "recorder") {
      return true;
    }
    if (end == std::string_view::npos) break;
    help.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace orvanta::ydotool
