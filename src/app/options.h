// The command line: option definitions, the parser and the usage text.
// Options take one or two dashes, a value after "=" or in the next argument;
// a boolean given alone is true and only "=false" (or another false spelling)
// switches it off. Parsing stops at the first non-option or a lone "--".
// Pure functions; called once by start-up on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

struct Options {
  int64_t port = 9877;
  std::string log;
  bool autoExit = true;
  bool coalesceMoves = false;
  int64_t exitDelay = 10;
  bool inProcess = false;      // inject through libxdo instead of running xdotool
  bool localActivity = false;  // tell pages when the person at the desktop is active
  bool systemEvents = false;   // tell pages about screen size, lock and sleep
  std::string serverKey;
  std::optional<std::string> allowedOrigins;  // set when given, even as empty
};

enum class ParseResult { kRun, kHelp, kError };

// Parses `args` (the arguments after the program name) into *options.
// kError leaves the one-line description of the problem in *err.
ParseResult ParseOptions(const std::vector<std::string>& args, Options* options, std::string* err);

// The usage text, starting "Usage of <program>:", one entry per option in
// alphabetical order.
std::string UsageText(const std::string& program);

}  // namespace orvanta
