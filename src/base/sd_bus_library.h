// libsystemd's sd-bus, opened with dlopen the first time a bus is needed, so
// the helper neither links libsystemd nor holds its pages (and those of
// libgcrypt, libzstd, liblzma, liblz4 and libcap, which it pulls in) unless a
// route or option that speaks D-Bus is in use, and still runs where it is
// missing. It lives in base because the portal backend (backends/portal/) and the
// watchers (desktop/) both use it.
//
// sd_bus_library.cc defines, with C linkage, each sd_bus_* function the
// helper calls, with the declarations of <systemd/sd-bus.h>: each forwards to
// the loaded library's function, or, when the library could not be loaded,
// fails with -ENOSYS (null where it returns a pointer, nothing where void)
// and never calls through a null pointer. The variadic functions forward to
// their va_list forms. A function newly called from the helper must be added
// there: the link fails until it is.
//
// Any thread: the library is loaded at most once for the process.
#pragma once

#include <string>

namespace orvanta {

// Loads libsystemd.so.0 (or finds it loaded) and binds every function the
// helper calls, once for the process. False, with the reason in *why, when
// the library or one of its functions is missing; callers ask before their
// first bus so that the reason reaches the log.
bool SdBusAvailable(std::string* why);

}  // namespace orvanta
