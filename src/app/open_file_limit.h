// Start-up's raise of the process's descriptor limit: a user manager gives
// services a soft limit of 1024, which a few hundred idle connections would
// use up, while the hard limit is far higher. Called once on the main thread
// before serving; nothing in the helper uses select(2), so descriptors above
// 1024 are safe.
#pragma once

#include <string>

namespace orvanta {

// Raises the soft RLIMIT_NOFILE to the hard limit. True when it is there
// (also when it already was); false with the error text in *err.
bool RaiseOpenFileLimit(std::string* err);

}  // namespace orvanta
