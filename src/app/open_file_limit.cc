/*
 * Lifts the soft descriptor limit to the hard one, reporting a failed system call as text.
 */
#include "app/open_file_limit.h"

#include <sys/resource.h>

#include "base/posix_error.h"

namespace orvanta {

bool RaiseOpenFileLimit(std::string* err) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    *err = PosixError("getrlimit", errno);
    return false;
  }
  if (limit.rlim_cur == limit.rlim_max) return true;
  // Going up to the hard limit needs no privilege.
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    *err = PosixError("setrlimit", errno);
    return false;
  }
  return true;
}

}  // namespace orvanta
