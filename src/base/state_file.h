// The helper's private state files under the user's state directory
// ($XDG_STATE_HOME/orvanta, else ~/.local/state/orvanta): their paths, and
// replacing one in a single step, readable by the user alone. Plain functions
// over paths; writers of one file must take turns (the caller's lock).
#pragma once

#include <string>
#include <string_view>

#include "base/environment.h"

namespace orvanta {

// $XDG_STATE_HOME/orvanta/<name>, or $HOME/.local/state/orvanta/<name> when
// XDG_STATE_HOME is unset or not absolute; empty when neither variable helps.
std::string StateFilePath(const EnvironmentReader& getenv, std::string_view name);

// Creates each missing directory of `dir` with mode 0700; those there
// already are left as they are. False with the reason in *err.
bool MakePrivateDirectories(const std::string& dir, std::string* err);

// Replaces the file at `path` with `content`, creating the directories it
// needs with mode 0700; the file is mode 0600 whatever the umask, and readers
// see either the old content or the new one, never a part. False with the
// reason in *err when that fails (the old file is then left as it was).
bool ReplacePrivateFile(const std::string& path, std::string_view content, std::string* err);

// The whole content of the file at `path` into *content. False when it is
// missing, unreadable or longer than `limit` bytes (*content is then empty).
bool ReadStateFile(const std::string& path, size_t limit, std::string* content);

}  // namespace orvanta
