/*
 * Keeps one short token in a file under the user's state directory. Reading turns a missing,
 * unreadable or oversized file into an empty string, while saving reports its reason. A save
 * writes a neighbouring file and renames it over the old one, so a reader finds the old token or
 * the new one, not half of either.
 */
#include "inject/restore_token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

constexpr const char* kRelativePath = "/orvanta/portal-restore-token";
// A token is a short text; anything longer is not one of ours.
constexpr size_t kLongestToken = 4096;

// Creates each missing directory of `dir` with mode 0700.
bool MakeDirectories(const std::string& dir, std::string* err) {
  // Starts at 1 to skip the root slash, and runs to size() so that the last component is made too:
  // "/a/b" gives "/a" at 2, then "/a/b" at 4.
  for (size_t slash = 1; slash <= dir.size(); ++slash) {
    if (slash != dir.size() && dir[slash] != '/') continue;
    const std::string prefix = dir.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      *err = PosixError("mkdir " + prefix, errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string RestoreTokenPath(const EnvironmentReader& getenv) {
  const std::string state = ReadEnvironment(getenv, "XDG_STATE_HOME");
  // A relative value is passed over like an empty one, since it would depend on the working
  // directory. The empty path returned when HOME fails too makes reading give no token and saving
  // fail.
  if (!state.empty() && state.front() == '/') return state + kRelativePath;
  const std::string home = ReadEnvironment(getenv, "HOME");
  if (!home.empty() && home.front() == '/') return home + "/.local/state" + kRelativePath;
  return "";
}

std::string ReadRestoreToken(const std::string& path) {
  if (path.empty()) return "";
  OwnedFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.get() < 0) return "";
  // One byte more than the limit, so an oversized file can be told from one that just fits: 4096
  // bytes pass, 4097 are refused.
  std::string token(kLongestToken + 1, '\0');
  size_t got = 0;
  while (got < token.size()) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd.get(), token.data() + got, token.size() - got); });
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kLongestToken) return "";
  token.resize(got);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  return token;
}

bool SaveRestoreToken(const std::string& path, const std::string& token, std::string* err) {
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) {
    *err = "no state directory (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  if (!MakeDirectories(path.substr(0, slash), err)) return false;
  const std::string temporary = path + ".new";
  // O_TRUNC reuses a file left by an interrupted save; O_NOFOLLOW refuses a symbolic link at that
  // name.
  OwnedFd fd(RetryOnEintr(
      [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); }));
  if (fd.get() < 0) {
    *err = PosixError("open " + temporary, errno);
    return false;
  }
  // An older file keeps its mode through O_CREAT: make sure of 0600.
  if (::fchmod(fd.get(), 0600) != 0 || !WriteAll(fd.get(), token + "\n")) {
    *err = PosixError("write " + temporary, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  fd.Reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *err = PosixError("rename " + temporary, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace orvanta
