#include "base/posix_error.h"

#include <cstring>

namespace orvanta {

std::string PosixError(std::string_view context, int error_number) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  std::string out;
  if (!context.empty()) {
    out.append(context);
    out.append(": ");
  }
  out.append(text);
  return out;
}

}  // namespace orvanta
