// The approvals file: the browser origins that the person at the desktop
// allowed, one per line, in the user's state directory (the directory 0700,
// the file 0600, replaced in one step). Deleting a line revokes that approval
// at the next handshake. Plain functions over a path; the caller makes
// writers of one file take turns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"

namespace orvanta {

// $XDG_STATE_HOME/orvanta/approved-origins, else
// $HOME/.local/state/orvanta/approved-origins; empty when neither helps.
std::string ApprovedOriginsPath(const EnvironmentReader& getenv);

// The origins in `content`: one a line, blanks around it ignored, empty lines
// and lines starting with "#" skipped.
std::vector<std::string> ParseApprovedOrigins(std::string_view content);

// True when the file at `path` lists `origin`; false when it does not, or the
// file is missing or unreadable.
bool IsApprovedOrigin(const std::string& path, std::string_view origin);

// Adds `origin` as a line of its own, keeping every other line as it was;
// nothing changes when it is listed already. False with the reason in *err.
bool AddApprovedOrigin(const std::string& path, const std::string& origin, std::string* err);

}  // namespace orvanta
