/*
 * Takes over a listening socket that was already open when the process started.
 * TakeActivationSocket reads the environment, ActivationFdCount decides whether the variables are
 * meant for this process, and IsListeningTcpSocket judges the first descriptor. The variables are
 * removed and the descriptors marked before that judgement, so a rejected socket is not passed on
 * to child programs either. A second call finds no variables and returns -1.
 */
#include "app/socket_activation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

// A decimal number without sign, leading zeros allowed, that fits in a long.
bool ParseCount(const char* text, long* value) {
  // Eighteen digits stay below the limit of a 64-bit long, about 9.2e18, so the loop needs no
  // overflow check there. Leading zeros count towards the length.
  if (text == nullptr || *text == '\0' || std::strlen(text) > 18) return false;
  long n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Also turns down the leading spaces and plus sign that strtol would accept.
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
  }
  *value = n;
  return true;
}

// "127.0.0.1:9877" or "[::1]:9877"; "unknown address" when it cannot be read.
std::string LocalAddress(int fd) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return "unknown address";
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    // The brackets keep the colons of the address apart from the one before the port.
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "unknown address";
}

}  // namespace

int ActivationFdCount(const char* listen_pid, const char* listen_fds, pid_t self) {
  long pid = 0;
  long count = 0;
  // Compared as long, since narrowing the parsed number to pid_t could make a much larger one
  // match.
  if (!ParseCount(listen_pid, &pid) || pid != static_cast<long>(self)) return 0;
  // The cap keeps the cast to int exact and the caller's loop over descriptors short.
  if (!ParseCount(listen_fds, &count) || count > 1024) return 0;
  return static_cast<int>(count);
}

bool IsListeningTcpSocket(int fd, std::string* err) {
  int value = 0;
  socklen_t length = sizeof value;
  // The call itself fails for a closed descriptor or a pipe; a socket on which listen() was not
  // called gives 0.
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0) {
    *err = PosixError("descriptor " + std::to_string(fd), errno);
    return false;
  }
  if (value == 0) {
    *err = "descriptor " + std::to_string(fd) + " is not a listening socket";
    return false;
  }
  int type = 0;
  length = sizeof type;
  int domain = 0;
  socklen_t domain_length = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domain_length) != 0) {
    *err = PosixError("descriptor " + std::to_string(fd), errno);
    return false;
  }
  // A listening Unix stream socket gets this far, so the family has to be checked too.
  if (type != SOCK_STREAM || (domain != AF_INET && domain != AF_INET6)) {
    *err = "descriptor " + std::to_string(fd) + " is not a TCP socket";
    return false;
  }
  return true;
}

int TakeActivationSocket() {
  int count = ActivationFdCount(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
  // Leaves before the environment is touched, so variables naming another process stay as they
  // are.
  if (count < 1) return -1;
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  // Only the first descriptor is served; any further ones are not ours to use
  // but must not leak into the programs the helper runs either.
  for (int fd = kFirstActivationFd; fd < kFirstActivationFd + count; ++fd) {
    // A descriptor that is not open gives -1 and is skipped.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  std::string err;
  if (!IsListeningTcpSocket(kFirstActivationFd, &err)) {
    Logf("WARNING: ignoring the socket passed by the service manager: %s", err.c_str());
    return -1;
  }
  Logf("NOTE: started on demand: serving the listening socket passed by the service manager (fd %d, %s)",
       kFirstActivationFd, LocalAddress(kFirstActivationFd).c_str());
  return kFirstActivationFd;
}

}  // namespace orvanta
