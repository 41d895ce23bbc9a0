/*
 * Helpers around file descriptors: closing an owned one on replacement, writing a buffer in full,
 * reading a regular file up to a limit, and filling gaps among descriptors 0 to 2. They report
 * failure by returning false.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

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
    // A write may take only part of the data: if 4 of 10 bytes went out, the next call starts at
    // the fifth.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// Why a file that is not a regular one is refused.
const char* NotRegular(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return "a directory, not a regular file";
    case S_IFIFO:
      return "a FIFO, not a regular file";
    case S_IFCHR:
      return "a character device, not a regular file";
    case S_IFBLK:
      return "a block device, not a regular file";
    case S_IFSOCK:
      return "a socket, not a regular file";
    default:
      return "not a regular file";
  }
}

}  // namespace

bool ReadWholeFile(const std::string& path, size_t limit, std::string* content, std::string* err, bool* missing) {
  content->clear();
  if (missing) *missing = false;
  auto fail = [&](std::string why) {
    content->clear();
    if (err) *err = std::move(why);
    return false;
  };
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open before fstat can refuse it.
  // Checking the open descriptor, not the path, ensures that the file checked is the one read.
  OwnedFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (fd.Get() < 0) {
    if (missing) *missing = errno == ENOENT || errno == ENOTDIR;
    return fail(PosixError("open " + path, errno));
  }
  struct stat st = {};
  if (::fstat(fd.Get(), &st) != 0) return fail(PosixError("fstat " + path, errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": " + NotRegular(st.st_mode));
  const std::string too_long = path + ": longer than " + std::to_string(limit) + " bytes";
  if (static_cast<uintmax_t>(st.st_size) > limit) return fail(too_long);
  char buf[8192];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd.Get(), buf, sizeof buf); });
    if (n < 0) return fail(PosixError("read " + path, errno));
    if (n == 0) return true;
    // The size from fstat is not enough, as a file can grow meanwhile or report 0, as many under
    // /proc do. With a limit of 100, 100 bytes pass and the 101st fails.
    if (content->size() + static_cast<size_t>(n) > limit) return fail(too_long);
    content->append(buf, static_cast<size_t>(n));
  }
}

bool OpenClosedStandardDescriptors(std::string* err) {
  // A gap left here would be filled by some later open, and output meant for stdout or stderr
  // would land in that file.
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
