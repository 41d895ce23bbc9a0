/*
 * Defines the sd_bus_* functions under their own names and passes each call through a table of
 * pointers that dlopen and symbol lookup fill from libsystemd. One macro list of names produces
 * both the table's fields and the binding of each field, so the two cannot drift apart. The first
 * forwarded call, or SdBusAvailable, runs Load under a once flag. Its outcome, a full table or a
 * null table with a reason, then stands for the life of the process.
 */
#include "base/sd_bus_library.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>

#include "base/library_symbol.h"

// Every function of libsystemd the helper calls: the variadic ones by their
// va_list forms.
#define ORVANTA_SD_BUS_FUNCTIONS(X) \
  X(sd_bus_add_match)               \
  X(sd_bus_call)                    \
  X(sd_bus_call_method_asyncv)      \
  X(sd_bus_call_methodv)            \
  X(sd_bus_error_free)              \
  X(sd_bus_flush)                   \
  X(sd_bus_flush_close_unref)       \
  X(sd_bus_get_events)              \
  X(sd_bus_get_fd)                  \
  X(sd_bus_get_property_trivial)    \
  X(sd_bus_get_timeout)             \
  X(sd_bus_get_unique_name)         \
  X(sd_bus_is_open)                 \
  X(sd_bus_match_signal)            \
  X(sd_bus_message_appendv)         \
  X(sd_bus_message_close_container) \
  X(sd_bus_message_enter_container) \
  X(sd_bus_message_exit_container)  \
  X(sd_bus_message_get_sender)      \
  X(sd_bus_message_new_method_call) \
  X(sd_bus_message_open_container)  \
  X(sd_bus_message_peek_type)       \
  X(sd_bus_message_readv)           \
  X(sd_bus_message_ref)             \
  X(sd_bus_message_skip)            \
  X(sd_bus_message_unref)           \
  X(sd_bus_open_system)             \
  X(sd_bus_open_user)               \
  X(sd_bus_process)                 \
  X(sd_bus_set_method_call_timeout) \
  X(sd_bus_slot_unref)              \
  X(sd_bus_wait)

namespace orvanta {
namespace {

// The versioned soname: the bare libsystemd.so name usually comes with development packages alone.
constexpr const char* kLibrary = "libsystemd.so.0";

// The loaded library's functions: all set, or (when loading failed) all
// null. Written once under g_once, read-only after.
struct SdBusFunctions {
// decltype takes the field's type from the declaration in sd-bus.h, so the pointer has the
// signature its forwarder calls it with: X(sd_bus_flush) becomes an int (*)(sd_bus*) named
// sd_bus_flush. The leading :: picks the global function, not the field being declared.
#define ORVANTA_FIELD(name) decltype(&::name) name = nullptr;
  ORVANTA_SD_BUS_FUNCTIONS(ORVANTA_FIELD)
#undef ORVANTA_FIELD
};

// Orders access to both g_functions and g_why: call_once makes Load's writes visible to every
// thread that returns from it, so later reads need no lock.
std::once_flag g_once;
SdBusFunctions g_functions;
std::string g_why;  // empty when loaded

// Binds into a local table and publishes it at the end, so g_functions is never half filled. A
// failed load is not retried, since call_once counts a normal return as done.
void Load() {
  // RTLD_NOW resolves the library's own function references here, so an unmet one fails the load
  // and not some later call. RTLD_LOCAL keeps its symbols, which share names with the forwarders
  // below, from serving libraries loaded later.
  void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    g_why = std::string("sd-bus unavailable: ") + ::dlerror();
    return;
  }
  SdBusFunctions bound;
  std::string err;
// One statement per name. Once err is set the remaining names are skipped, so the reason kept is
// the first failure.
#define ORVANTA_BIND(name) \
  if (err.empty()) BindSymbol(handle, #name, &bound.name, &err);
  ORVANTA_SD_BUS_FUNCTIONS(ORVANTA_BIND)
#undef ORVANTA_BIND
  if (!err.empty()) {
    // The handle stays open: closing a library another one may have loaded
    // gains nothing.
    g_why = std::string("sd-bus unavailable: ") + kLibrary + ": " + err;
    // The pointers already found are dropped with `bound`, so one missing function makes every
    // forwarder fail, not just its own.
    return;
  }
  g_functions = bound;
}

// The functions, loaded on first use; null ones when the library is missing.
const SdBusFunctions& Functions() {
  // Threads that arrive during the first load wait here until it has ended.
  std::call_once(g_once, Load);
  return g_functions;
}

}  // namespace

bool SdBusAvailable(std::string* why) {
  // Must come before the test of g_why, which is also empty when nothing has been loaded yet and
  // would then read as success.
  Functions();
  if (g_why.empty()) return true;
  *why = g_why;
  return false;
}

}  // namespace orvanta

using orvanta::Functions;

// Forwards `call` to the loaded function `name`, or returns `missing`.
#define ORVANTA_FORWARD(name, missing, ...) \
  do {                                      \
    const auto f = Functions().name;        \
    if (f == nullptr) return missing;       \
    return f(__VA_ARGS__);                  \
  } while (false)

extern "C" {

// The macro takes the name as a field of the table, so the call reaches the library's function and
// does not recurse into this one. When it returns -ENOSYS, *ret has not been written.
int sd_bus_open_user(sd_bus** ret) { ORVANTA_FORWARD(sd_bus_open_user, -ENOSYS, ret); }

int sd_bus_open_system(sd_bus** ret) { ORVANTA_FORWARD(sd_bus_open_system, -ENOSYS, ret); }

// The library's function returns null too, so `bus = sd_bus_flush_close_unref(bus)` clears the
// pointer with or without the library.
sd_bus* sd_bus_flush_close_unref(sd_bus* bus) { ORVANTA_FORWARD(sd_bus_flush_close_unref, nullptr, bus); }

// Callers must test for a result above zero: -ENOSYS is nonzero and would pass as true in a plain
// condition.
int sd_bus_is_open(sd_bus* bus) { ORVANTA_FORWARD(sd_bus_is_open, -ENOSYS, bus); }

int sd_bus_get_unique_name(sd_bus* bus, const char** unique) {
  ORVANTA_FORWARD(sd_bus_get_unique_name, -ENOSYS, bus, unique);
}

int sd_bus_set_method_call_timeout(sd_bus* bus, uint64_t usec) {
  ORVANTA_FORWARD(sd_bus_set_method_call_timeout, -ENOSYS, bus, usec);
}

int sd_bus_get_fd(sd_bus* bus) { ORVANTA_FORWARD(sd_bus_get_fd, -ENOSYS, bus); }

int sd_bus_get_events(sd_bus* bus) { ORVANTA_FORWARD(sd_bus_get_events, -ENOSYS, bus); }

int sd_bus_get_timeout(sd_bus* bus, uint64_t* timeout_usec) {
  ORVANTA_FORWARD(sd_bus_get_timeout, -ENOSYS, bus, timeout_usec);
}

int sd_bus_process(sd_bus* bus, sd_bus_message** r) { ORVANTA_FORWARD(sd_bus_process, -ENOSYS, bus, r); }

// This timeout is a duration, while sd_bus_get_timeout yields an absolute time; one cannot be
// handed to the other unconverted.
int sd_bus_wait(sd_bus* bus, uint64_t timeout_usec) { ORVANTA_FORWARD(sd_bus_wait, -ENOSYS, bus, timeout_usec); }

int sd_bus_flush(sd_bus* bus) { ORVANTA_FORWARD(sd_bus_flush, -ENOSYS, bus); }

int sd_bus_add_match(sd_bus* bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback,
                     void* userdata) {
  ORVANTA_FORWARD(sd_bus_add_match, -ENOSYS, bus, slot, match, callback, userdata);
}

int sd_bus_match_signal(sd_bus* bus, sd_bus_slot** ret, const char* sender, const char* path, const char* interface,
                        const char* member, sd_bus_message_handler_t callback, void* userdata) {
  ORVANTA_FORWARD(sd_bus_match_signal, -ENOSYS, bus, ret, sender, path, interface, member, callback, userdata);
}

sd_bus_slot* sd_bus_slot_unref(sd_bus_slot* slot) { ORVANTA_FORWARD(sd_bus_slot_unref, nullptr, slot); }

int sd_bus_call(sd_bus* bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error, sd_bus_message** reply) {
  ORVANTA_FORWARD(sd_bus_call, -ENOSYS, bus, m, usec, ret_error, reply);
}

// A `...` list cannot be passed on as it is, so it travels as a va_list to sd_bus_call_methodv.
// That is why the name list holds the v form and not this name.
int sd_bus_call_method(sd_bus* bus, const char* destination, const char* path, const char* interface,
                       const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* types, ...) {
  const auto f = Functions().sd_bus_call_methodv;
  // Tested before va_start, so this early return owes no va_end.
  if (f == nullptr) return -ENOSYS;
  va_list ap;
  va_start(ap, types);
  // The result is held in r because va_end has to run after the callee has used ap and before this
  // function returns.
  const int r = f(bus, destination, path, interface, member, ret_error, reply, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_call_method_async(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path,
                             const char* interface, const char* member, sd_bus_message_handler_t callback,
                             void* userdata, const char* types, ...) {
  const auto f = Functions().sd_bus_call_method_asyncv;
  if (f == nullptr) return -ENOSYS;
  va_list ap;
  va_start(ap, types);
  const int r = f(bus, slot, destination, path, interface, member, callback, userdata, types, ap);
  va_end(ap);
  return r;
}

// ret_ptr must point to storage that fits `type`, as nothing here checks it: a uint32_t for 'u',
// an int for 'b'.
int sd_bus_get_property_trivial(sd_bus* bus, const char* destination, const char* path, const char* interface,
                                const char* member, sd_bus_error* ret_error, char type, void* ret_ptr) {
  ORVANTA_FORWARD(sd_bus_get_property_trivial, -ENOSYS, bus, destination, path, interface, member, ret_error, type,
                  ret_ptr);
}

// Written out because the macro returns a value, which a void function cannot. Without the
// library, *e is left as it is.
void sd_bus_error_free(sd_bus_error* e) {
  const auto f = Functions().sd_bus_error_free;
  if (f != nullptr) f(e);
}

int sd_bus_message_new_method_call(sd_bus* bus, sd_bus_message** m, const char* destination, const char* path,
                                   const char* interface, const char* member) {
  ORVANTA_FORWARD(sd_bus_message_new_method_call, -ENOSYS, bus, m, destination, path, interface, member);
}

// Without the library this gives null and not m, but then the calls that would produce a message
// have failed already.
sd_bus_message* sd_bus_message_ref(sd_bus_message* m) { ORVANTA_FORWARD(sd_bus_message_ref, nullptr, m); }

sd_bus_message* sd_bus_message_unref(sd_bus_message* m) { ORVANTA_FORWARD(sd_bus_message_unref, nullptr, m); }

const char* sd_bus_message_get_sender(sd_bus_message* m) { ORVANTA_FORWARD(sd_bus_message_get_sender, nullptr, m); }

// The arguments are read as `types` dictates, with no check by the compiler: "su" needs a const
// char* and then a uint32_t.
int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
  const auto f = Functions().sd_bus_message_appendv;
  if (f == nullptr) return -ENOSYS;
  va_list ap;
  va_start(ap, types);
  const int r = f(m, types, ap);
  va_end(ap);
  return r;
}

// Here the arguments are addresses to fill: "s" needs a const char**, and the string it receives
// belongs to the message, so it must not outlive m.
int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
  const auto f = Functions().sd_bus_message_readv;
  if (f == nullptr) return -ENOSYS;
  va_list ap;
  va_start(ap, types);
  const int r = f(m, types, ap);
  va_end(ap);
  return r;
}

int sd_bus_message_skip(sd_bus_message* m, const char* types) {
  ORVANTA_FORWARD(sd_bus_message_skip, -ENOSYS, m, types);
}

int sd_bus_message_peek_type(sd_bus_message* m, char* type, const char** contents) {
  ORVANTA_FORWARD(sd_bus_message_peek_type, -ENOSYS, m, type, contents);
}

// `contents` is the signature inside the container: an array of strings is type 'a' with contents
// "s". Each successful open needs its close before the message is sent.
int sd_bus_message_open_container(sd_bus_message* m, char type, const char* contents) {
  ORVANTA_FORWARD(sd_bus_message_open_container, -ENOSYS, m, type, contents);
}

int sd_bus_message_close_container(sd_bus_message* m) { ORVANTA_FORWARD(sd_bus_message_close_container, -ENOSYS, m); }

int sd_bus_message_enter_container(sd_bus_message* m, char type, const char* contents) {
  ORVANTA_FORWARD(sd_bus_message_enter_container, -ENOSYS, m, type, contents);
}

int sd_bus_message_exit_container(sd_bus_message* m) { ORVANTA_FORWARD(sd_bus_message_exit_container, -ENOSYS, m); }

}  // extern "C"
