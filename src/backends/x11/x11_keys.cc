/*
 * Turns the first page connection into a single attempt at keyboard setup.
 */
#include "backends/x11/x11_keys.h"

#include <string>

#include "base/log.h"

namespace orvanta {

void X11Keys::PageConnected() {
  std::call_once(started_, [this] {
    std::string why;
    if (!keyboard_.Open(&why) || !keyboard_.Start(&why)) {
      Logf("WARNING: the helper's keys may auto-repeat on the desktop: %s", why.c_str());
      // Returning normally still completes started_, so a failed attempt is not retried.
      return;
    }
    LogLine("X11: auto-repeat off for the helper's keys (XTEST keyboard)");
  });
}

}  // namespace orvanta
