#include "base/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

// Creates each missing directory of `dir` with mode 0700.
bool MakeDirectories(const std::string& dir, std::string* err) {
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

std::string StateFilePath(const EnvironmentReader& getenv, std::string_view name) {
  const std::string relative = "/orvanta/" + std::string(name);
  const std::string state = ReadEnvironment(getenv, "XDG_STATE_HOME");
  if (!state.empty() && state.front() == '/') return state + relative;
  const std::string home = ReadEnvironment(getenv, "HOME");
  if (!home.empty() && home.front() == '/') return home + "/.local/state" + relative;
  return "";
}

bool ReplacePrivateFile(const std::string& path, std::string_view content, std::string* err) {
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos) {
    *err = "no state directory (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  if (!MakeDirectories(path.substr(0, slash), err)) return false;
  const std::string temporary = path + ".new";
  OwnedFd fd(RetryOnEintr(
      [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); }));
  if (fd.get() < 0) {
    *err = PosixError("open " + temporary, errno);
    return false;
  }
  // An older file keeps its mode through O_CREAT: make sure of 0600.
  if (::fchmod(fd.get(), 0600) != 0 || !WriteAll(fd.get(), content)) {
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

bool ReadStateFile(const std::string& path, size_t limit, std::string* content) {
  content->clear();
  return !path.empty() && ReadWholeFile(path, limit, content);
}

}  // namespace orvanta
