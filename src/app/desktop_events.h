// Start-up of the desktop event sources: the X screen's size (always, as
// pointer positions follow it), local activity (--local-activity) and the
// login monitor (--system-events), wired to the InputHandler (local
// activity, the screen size) and to the SystemMonitor (system events). A
// source that cannot start is said once in the log and the others still run.
// StartDesktopEvents is called once on the main thread, after in-process
// injection has started and before the server serves;
// DesktopEventsPageConnected on any session thread. The sources live until
// the process ends.
#pragma once

#include "input/input_handler.h"
#include "session/status.h"

namespace orvanta {

void StartDesktopEvents(bool local_activity, bool system_events, InputHandler& input, SystemMonitor& monitor);
// A page has connected: the screen's size is watched from the first one on
// when start-up did not already watch it (without --system-events).
void DesktopEventsPageConnected();

}  // namespace orvanta
