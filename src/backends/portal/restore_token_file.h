// Where the helper keeps the desktop portal's restore token, the permission a
// user gave once, so that later starts are not asked again: a file of its
// own under the user's state directory, readable by the user alone. Plain
// functions over paths; one thread at a time per file.
#pragma once

#include <string>

#include "base/environment.h"

namespace orvanta {

// $XDG_STATE_HOME/orvanta/portal-restore-token, or
// $HOME/.local/state/orvanta/portal-restore-token when XDG_STATE_HOME is
// unset or not absolute; empty when neither variable helps.
std::string RestoreTokenPath(const EnvironmentReader& getenv);

// The token saved at `path`, or empty when there is none.
std::string ReadRestoreToken(const std::string& path);

// Saves `token` at `path`, creating the directories (mode 0700) it needs;
// the file is mode 0600 and replaced in one step. False with the reason in
// *err when that fails.
bool SaveRestoreToken(const std::string& path, const std::string& token, std::string* err);

}  // namespace orvanta
