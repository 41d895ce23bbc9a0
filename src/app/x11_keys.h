// Start-up of what the helper sets on the X keyboard its keys come through
// (inject/xtest_keyboard.h): with the xdotool backend, in both the default
// and the in-process mode, its own X connection turns the XTEST keyboard's
// auto-repeat off; both exits put it back through InputHandler::Cleanup.
// Called once on the main thread, after in-process injection has started.
#pragma once

#include "inject/xtest_keyboard.h"
#include "input/input_handler.h"

namespace orvanta {

// Opens and starts `keyboard` and hands it to `input`; when that fails, logs
// why and leaves `input` as it was.
void StartXtestKeyboard(InputHandler& input, XtestKeyboard& keyboard);

}  // namespace orvanta
