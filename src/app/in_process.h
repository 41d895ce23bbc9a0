// The helper's environment for in-process X11 injection (--in-process): the
// character-type locale libxdo types with, and the one "xdotool type" runs
// get. The X11 backend starts libxdo itself (backends/x11/
// in_process_injection.h). Called on the main thread during start-up,
// before other threads exist.
#pragma once

#include <functional>
#include <string_view>

#include "tools/posix_runner.h"

namespace orvanta {

// True when a locale name such as "en_US.UTF-8" or "C.utf8" has the UTF-8
// character set (compared without case and dashes).
bool LocaleIsUtf8(std::string_view name);

// What the helper's own environment needs so that a program that calls
// setlocale(LC_CTYPE, "") gets a UTF-8 character type: nothing when the
// inherited one (LC_ALL, else LC_CTYPE, else LANG) already is; otherwise
// LC_CTYPE=C.UTF-8, and LC_ALL removed when it is set, since it would win.
struct CtypeFix {
  bool setCtype = false;
  bool unsetAll = false;
};
CtypeFix Utf8CtypeFix(const std::function<const char*(const char*)>& getenv);

// The same fix as changes to a run's environment (tools/runner.h), for the
// programs that read text as the character type says (xdotool type).
CommandRunner::EnvironmentChanges Utf8CtypeChanges(const CtypeFix& fix);

// Keeps the inherited environment for every tool run, then applies
// Utf8CtypeFix to the helper's own. Before any thread starts.
void PrepareInProcessEnvironment(PosixRunner& runner);

}  // namespace orvanta
