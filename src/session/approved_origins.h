// The approvals file: the browser origins that the person at the desktop
// allowed, one per line ("#" starts a comment line), in the user's state
// directory (the folder 0700, the file 0600, replaced in one step). Deleting
// a line revokes that approval at the next handshake. Trusted only when the
// file and its folder are the user's and nobody else may write them, as ssh
// treats its own files. Plain functions over a path, safe from any thread
// and any process: writers take turns under a lock (flock) on the folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"

namespace orvanta {

// $XDG_STATE_HOME/orvanta/approved-origins, else
// $HOME/.local/state/orvanta/approved-origins; empty when neither helps.
std::string ApprovedOriginsPath(const EnvironmentReader& getenv);

// Far more origins than anyone approves by hand; a larger file is not ours.
inline constexpr size_t kLargestApprovalsFile = 1 << 20;

// The origins in `content`: one a line, blanks around it ignored, empty lines
// and lines starting with "#" skipped.
std::vector<std::string> ParseApprovedOrigins(std::string_view content);

// The approvals file as read.
struct ApprovalsFile {
  enum class State {
    kRead,        // `origins` holds what it lists
    kMissing,     // no file (or no folder) yet: nothing approved
    kUntrusted,   // not the user's, writable by others, or not a plain file
    kTooLarge,    // over kLargestApprovalsFile bytes
    kUnreadable,  // any other failure
  };
  State state = State::kMissing;
  std::vector<std::string> origins;
  std::string problem;  // unless kRead or kMissing: what is wrong, and what to do
};

ApprovalsFile ReadApprovedOrigins(const std::string& path);

// Adds `origin` as a line of its own, keeping every other line as it was;
// nothing changes when it is listed already. A file that is not trusted,
// too large or unreadable is left alone. False with the reason in *err.
bool AddApprovedOrigin(const std::string& path, const std::string& origin, std::string* err);

}  // namespace orvanta
