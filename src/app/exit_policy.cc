#include "app/exit_policy.h"

namespace orvanta {

// Placeholder: the grace period and the signal watcher are not built yet.
void ExitPolicy::cancelPendingExit() {}
void ExitPolicy::scheduleExit() {}
void ExitPolicy::StartSignalWatcher() {}

}  // namespace orvanta
