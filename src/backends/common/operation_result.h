// InjectResult is what one in-process operation on a desktop's devices
// answers (libxdo on X11, the compositor's virtual devices, the portal's).
// A plain value; any thread.
#pragma once

namespace orvanta {

enum class InjectResult {
  kOk,      // done
  kFailed,  // the operation failed; counts as one failed run
  kLost,    // the devices are gone (the display, the user's permission): the
            // caller goes on without them
};

}  // namespace orvanta
