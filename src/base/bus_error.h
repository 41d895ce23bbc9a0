// The text of a failed sd-bus call, for log lines. Any thread.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace orvanta {

// "Name: message" of the D-Bus error, or the text of errno -r when the call
// failed without one.
std::string BusError(const sd_bus_error& error, int r);

}  // namespace orvanta
