/*
 * Works out where state files live, reads them under a size limit, and replaces them by writing a
 * temporary file in the same directory and renaming it over the target. ReplacePrivateFile creates
 * the parent directories first, and a failed write or rename removes the temporary again.
 */
#include "base/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fd.h"
#include "base/posix_error.h"

namespace orvanta {

bool MakePrivateDirectories(const std::string& dir, std::string* err) {
  // Starts at 1 so that the root slash gives no empty prefix, and runs to dir.size() so that the
  // last component counts without a trailing slash: "/a/b" makes "/a", then "/a/b".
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
  if (!MakePrivateDirectories(path.substr(0, slash), err)) return false;
  // A name of its own, created here (O_EXCL): nothing placed in the folder
  // beforehand, a link to another file above all, is ever written through.
  std::string temporary = path + ".XXXXXX";
  // mkostemp writes the chosen name into `temporary`, which the later steps rely on.
  OwnedFd fd(RetryOnEintr([&] { return ::mkostemp(temporary.data(), O_CLOEXEC); }));
  if (fd.Get() < 0) {
    *err = PosixError("create a temporary file beside " + path, errno);
    return false;
  }
  // mkostemp gives 0600; fchmod says so whatever the C library does.
  if (::fchmod(fd.Get(), 0600) != 0 || !WriteAll(fd.Get(), content)) {
    *err = PosixError("write " + temporary, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  fd.Reset();
  // Both names are in one directory, so the rename stays on one filesystem and swaps the file in a
  // single step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    *err = PosixError("rename " + temporary, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadStateFile(const std::string& path, size_t limit, std::string* content) {
  // Cleared first, so an empty path also leaves no stale content behind.
  content->clear();
  return !path.empty() && ReadWholeFile(path, limit, content);
}

}  // namespace orvanta
