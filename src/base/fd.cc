#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix_error.h"

namespace orvanta {

void OwnedFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = RetryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool OpenClosedStandardDescriptors(std::string* err) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free descriptor, which is `fd` since the ones
    // below it are open; dup2 puts it right should it be another.
    int null_fd = RetryOnEintr([] { return ::open("/dev/null", O_RDWR); });
    if (null_fd < 0) {
      *err = PosixError("open /dev/null", errno);
      return false;
    }
    if (null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  return true;
}

}  // namespace orvanta
