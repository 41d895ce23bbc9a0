/*
 * Formats a failed sd-bus call's error, preferring the D-Bus name and message over the errno.
 */
#include "base/bus_error.h"

#include "base/posix_error.h"

namespace orvanta {

std::string BusError(const sd_bus_error& error, int r) {
  if (error.name != nullptr) {
    return std::string(error.name) + (error.message ? std::string(": ") + error.message : "");
  }
  return PosixError("", -r);
}

}  // namespace orvanta
