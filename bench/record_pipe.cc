/*
 * Blocks in poll until a process ends, since waitpid serves only children.
 */
#include "record_pipe.h"

#include <sys/syscall.h>

namespace bench {

void awaitExit(int64_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return;  // already gone
  pollfd p{fd, POLLIN, 0};
  // Waits at most ten seconds; an interrupted wait starts over.
  while (::poll(&p, 1, 10000) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace bench
