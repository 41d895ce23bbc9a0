/*
 * Turns the command line into an Options value and writes the usage text, both from one table.
 * ParseOptions splits each argument into a name and a value, looks the name up, and lets Assign
 * convert the value by the type of the member that the table row points to. Members whose options
 * are absent are left as the caller set them. Parsing stops at the first error.
 */
#include "app/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <variant>

namespace orvanta {
namespace {

// The member of Options that an option sets; its type decides how the value
// is read.
using Target =
    std::variant<bool Options::*, int64_t Options::*, std::string Options::*, std::optional<std::string> Options::*>;

// defaultText is only printed. The real default is whatever the Options member holds before
// parsing, so the two have to be changed together.
struct OptionDef {
  const char* name;
  Target target;
  const char* help;
  const char* defaultText;  // shown in the usage text; empty for none
};

// Kept in alphabetical order: the usage text lists them so.
const OptionDef kOptions[] = {
    {"allowed-origins", &Options::allowedOrigins,
     "Comma-separated browser origins allowed to connect; * allows any "
     "(default: ask the user at the desktop for each new origin)",
     ""},
    {"auto-exit", &Options::autoExit, "Exit automatically when browser disconnects", "true"},
    {"coalesce-moves", &Options::coalesceMoves,
     "Skip pointer moves that a newer queued move makes stale; merge queued wheel steps", ""},
    {"exit-delay", &Options::exitDelay, "Seconds to wait for reconnect before exiting (with --auto-exit)", "10"},
    {"in-process", &Options::inProcess,
     "Inject X11 input in-process through libxdo instead of running xdotool (much lower latency)", ""},
    {"local-activity", &Options::localActivity, "Tell pages when the local user uses the mouse or keyboard (X11)", ""},
    {"log", &Options::log, "Log to file", ""},
    {"port", &Options::port, "WebSocket server port (localhost only)", "9877"},
    {"server-key", &Options::serverKey, "Expected server instance key (for identity verification)", ""},
    {"system-events", &Options::systemEvents,
     "Tell pages when the screen size changes, the session locks or the system sleeps", ""},
};

bool IsBool(const OptionDef& def) { return std::holds_alternative<bool Options::*>(def.target); }
bool IsInt(const OptionDef& def) { return std::holds_alternative<int64_t Options::*>(def.target); }

const OptionDef* FindOption(const std::string& name) {
  for (const OptionDef& def : kOptions) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

// Matches whole spellings only: "True" is accepted, "tRUE" and an empty text are not. On failure
// *value is left alone.
bool ParseBool(const std::string& text, bool* value) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) {
    if (text == t) return *value = true, true;
  }
  for (const char* f : kFalse) {
    if (text == f) return *value = false, true;
  }
  return false;
}

// Decimal with an optional sign. Returns false with the reason in *why.
bool ParseInt(const std::string& text, int64_t* value, std::string* why) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // The size check catches an empty text and a lone sign, which all_of would accept since it is
  // true for an empty range.
  if (i == text.size() ||
      !std::all_of(text.begin() + static_cast<long>(i), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    *why = "parse error";
    return false;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  // The text is known to be a sign and digits here, so no end pointer is needed. Unchecked,
  // strtoll would skip leading spaces and ignore trailing letters.
  long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) {
    *why = "value out of range";
    return false;
  }
  *value = parsed;
  return true;
}

// The variant's alternative picks the conversion. A new member type in Target needs a branch of
// its own here, because the last branch assumes the optional string.
bool Assign(const OptionDef& def, const std::string& value, Options* options, std::string* err) {
  std::string name = def.name;
  if (auto member = std::get_if<bool Options::*>(&def.target)) {
    if (!ParseBool(value, &(options->**member))) {
      *err = "invalid boolean value \"" + value + "\" for -" + name + ": parse error";
      return false;
    }
  } else if (auto member = std::get_if<int64_t Options::*>(&def.target)) {
    std::string why;
    if (!ParseInt(value, &(options->**member), &why)) {
      *err = "invalid value \"" + value + "\" for flag -" + name + ": " + why;
      return false;
    }
  } else if (auto member = std::get_if<std::string Options::*>(&def.target)) {
    options->** member = value;
  } else {
    // Assigning makes the optional non-empty even for an empty value, so "--name=" stays distinct
    // from an option that was not given.
    options->*std::get<std::optional<std::string> Options::*>(def.target) = value;
  }
  return true;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args, Options* options, std::string* err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" stop the loop too. What follows is neither parsed nor
    // reported.
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // a lone "--"
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    // Refuses "--" followed by nothing usable: "---port" leaves "-port" and "--=5" leaves "=5".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *err = "bad flag syntax: " + arg;
      return ParseResult::kError;
    }
    std::string value;
    bool has_value = false;
    // Splits at the first '=', so "--server-key=a=b" gives the value "a=b". has_value is kept
    // apart from the text because "--log=" carries an empty value and must not take the next
    // argument.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const OptionDef* def = FindOption(name);
    if (def == nullptr) {
      if (name == "help" || name == "h") return ParseResult::kHelp;
      *err = "flag provided but not defined: -" + name;
      return ParseResult::kError;
    }
    if (IsBool(*def)) {
      // A boolean does not take the next argument: "--auto-exit false" sets true and then stops at
      // "false". Switching it off needs "--auto-exit=false".
      if (!has_value) value = "true";
    } else if (!has_value) {
      if (i + 1 >= args.size()) {
        *err = "flag needs an argument: -" + name;
        return ParseResult::kError;
      }
      // Taken as it stands, even with a leading dash, so "--exit-delay -5" gives -5. The increment
      // keeps the loop from reading the value as an option.
      value = args[++i];
    }
    // Options are stored as they are read: a repeated one keeps its last value, and after an error
    // the earlier ones remain set.
    if (!Assign(*def, value, options, err)) return ParseResult::kError;
  }
  return ParseResult::kRun;
}

std::string UsageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const OptionDef& def : kOptions) {
    out += "  -";
    out += def.name;
    if (IsInt(def)) {
      out += " int";
    } else if (!IsBool(def)) {
      out += " string";
    }
    out += "\n    \t";
    out += def.help;
    if (*def.defaultText != '\0') {
      out += " (default ";
      out += def.defaultText;
      out += ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace orvanta
