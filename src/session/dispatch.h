// Dispatch of one inbound message that has been read and decoded: the log
// lines of the message loop and the call into the InputHandler. Runs on the
// session thread, one message at a time; returns once every tool run the
// message made has ended.
#pragma once

#include <string>

#include "input/held_keys.h"
#include "session/move_queue.h"
#include "session/session_context.h"

namespace orvanta {

// Handles one message: "Parse error: %v" for one that did not decode, else
// the dispatch on its type. Nothing a message does ends the session: failures
// are logged here.
// `held_keys` is the session's record of the keys it holds pressed.
void HandleMessage(const SessionContext& ctx, const QueuedMessage& m, HeldKeys& held_keys);

}  // namespace orvanta
