// Start-up of the desktop event sources (--local-activity, --system-events):
// the X11 watchers and the login monitor, wired to the InputHandler (local
// activity, the screen size) and to the SystemMonitor (system events). A
// source that cannot start is said once in the log and the others still run.
// Called once on the main thread, after in-process injection has started and
// before the server serves; the sources live until the process ends.
#pragma once

#include "input/input_handler.h"
#include "session/status.h"

namespace orvanta {

void StartDesktopEvents(bool local_activity, bool system_events, InputHandler& input, SystemMonitor& monitor);

}  // namespace orvanta
