// Start on demand: a service manager (systemd, or systemd-socket-activate for
// testing) may start the helper with its listening socket already open as
// descriptor 3, naming this process in LISTEN_PID and the count in LISTEN_FDS.
// Called once by start-up on the main thread, before any child is started.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvanta {

// The first descriptor a service manager passes.
constexpr int kFirstActivationFd = 3;

// How many descriptors the variables pass to the process `self`: the value of
// LISTEN_FDS when LISTEN_PID is exactly `self` in decimal, otherwise 0.
// Malformed, negative, missing or overlong values give 0. Pure.
int ActivationFdCount(const char* listen_pid, const char* listen_fds, pid_t self);

// When the environment passes this process at least one descriptor: removes
// LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES from the environment (so programs
// the helper runs never see them), marks descriptor 3 close-on-exec, logs a
// note naming the socket's address and returns 3. A passed descriptor that is not a listening TCP socket
// is logged as a warning and not used. Returns -1 when there is nothing to
// serve; the helper then binds its own socket as usual.
int TakeActivationSocket();

// The check behind TakeActivationSocket: true when `fd` is a listening
// stream socket of the IPv4 or IPv6 family; otherwise false with the reason.
bool IsListeningTcpSocket(int fd, std::string* err);

}  // namespace orvanta
