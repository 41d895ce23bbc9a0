/*
 * Keeps one token as a line of text in a file. Saving adds a newline and reading strips trailing
 * line ends, so the two undo each other. A file that cannot be opened or is too long reads as
 * empty, just like no token at all.
 */
#include "backends/portal/restore_token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/posix_error.h"
#include "base/state_file.h"

namespace orvanta {
namespace {

// A token is a short text; anything longer is not one of ours.
constexpr size_t kLongestToken = 4096;

}  // namespace

std::string RestoreTokenPath(const EnvironmentReader& getenv) { return StateFilePath(getenv, "portal-restore-token"); }

std::string ReadRestoreToken(const std::string& path) {
  if (path.empty()) return "";
  OwnedFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.Get() < 0) return "";
  // The extra byte tells a file of exactly 4096 bytes, which is kept, from a longer one, which
  // reads as empty.
  std::string token(kLongestToken + 1, '\0');
  size_t got = 0;
  while (got < token.size()) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd.Get(), token.data() + got, token.size() - got); });
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kLongestToken) return "";
  token.resize(got);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return token;
}

bool SaveRestoreToken(const std::string& path, const std::string& token, std::string* err) {
  return ReplacePrivateFile(path, token + "\n", err);
}

}  // namespace orvanta
