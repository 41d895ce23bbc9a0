#include "session/approved_origins.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fd.h"
#include "base/posix_error.h"
#include "base/state_file.h"

namespace orvanta {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Empty when `st` (of `path`) belongs to this user and nobody else may write
// it; otherwise what is wrong and how to fix it.
std::string Untrusted(const struct stat& st, const std::string& path) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    return path + " belongs to uid " + std::to_string(st.st_uid) + ", not to this user (uid " + std::to_string(me) +
           "): remove it, or chown it to uid " + std::to_string(me);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return path + " can be written by others: chmod go-w " + path;
  }
  return "";
}

ApprovalsFile Failed(ApprovalsFile::State state, std::string problem) {
  ApprovalsFile out;
  out.state = state;
  out.problem = std::move(problem);
  return out;
}

// Reads the file through a descriptor of its own after checking it and its
// folder; its text goes to *content.
ApprovalsFile ReadChecked(const std::string& path, std::string* content) {
  const std::string folder = FolderOf(path);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Failed(ApprovalsFile::State::kUnreadable, PosixError("stat " + folder, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Failed(ApprovalsFile::State::kUntrusted, folder + " is not a folder: replace it with one");
  }
  if (std::string why = Untrusted(st, folder); !why.empty()) {
    return Failed(ApprovalsFile::State::kUntrusted, why);
  }
  OwnedFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) {
      return Failed(ApprovalsFile::State::kUntrusted, path + " is a symbolic link: replace it with a plain file");
    }
    return Failed(ApprovalsFile::State::kUnreadable, PosixError("open " + path, errno));
  }
  if (::fstat(fd.Get(), &st) != 0) {
    return Failed(ApprovalsFile::State::kUnreadable, PosixError("stat " + path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return Failed(ApprovalsFile::State::kUntrusted, path + " is not a plain file: replace it with one");
  }
  if (std::string why = Untrusted(st, path); !why.empty()) return Failed(ApprovalsFile::State::kUntrusted, why);
  char buf[16 << 10];
  for (;;) {
    if (content->size() > kLargestApprovalsFile) {
      return Failed(ApprovalsFile::State::kTooLarge, path + " is larger than " +
                                                         std::to_string(kLargestApprovalsFile >> 20) +
                                                         " MiB: remove the lines you do not need, or the file");
    }
    const ssize_t n = RetryOnEintr([&] { return ::read(fd.Get(), buf, sizeof buf); });
    if (n < 0) return Failed(ApprovalsFile::State::kUnreadable, PosixError("read " + path, errno));
    if (n == 0) break;
    content->append(buf, static_cast<size_t>(n));
  }
  ApprovalsFile out;
  out.state = ApprovalsFile::State::kRead;
  out.origins = ParseApprovedOrigins(*content);
  return out;
}

}  // namespace

std::string ApprovedOriginsPath(const EnvironmentReader& getenv) { return StateFilePath(getenv, "approved-origins"); }

std::vector<std::string> ParseApprovedOrigins(std::string_view content) {
  std::vector<std::string> out;
  while (!content.empty()) {
    const size_t nl = content.find('\n');
    const std::string_view line = TrimBlanks(content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
  }
  return out;
}

ApprovalsFile ReadApprovedOrigins(const std::string& path) {
  if (path.empty()) return {};
  std::string content;
  return ReadChecked(path, &content);
}

bool AddApprovedOrigin(const std::string& path, const std::string& origin, std::string* err) {
  if (path.empty()) {
    *err = "no state directory (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  const std::string folder = FolderOf(path);
  if (!MakePrivateDirectories(folder, err)) return false;
  OwnedFd lock(RetryOnEintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW); }));
  if (lock.Get() < 0) {
    *err = PosixError("open " + folder, errno);
    return false;
  }
  // Read, change and replace under the folder's lock: another helper's
  // approval made meanwhile is read before this one is added.
  if (RetryOnEintr([&] { return ::flock(lock.Get(), LOCK_EX); }) != 0) {
    *err = PosixError("lock " + folder, errno);
    return false;
  }
  std::string content;
  ApprovalsFile file = ReadChecked(path, &content);
  if (file.state != ApprovalsFile::State::kRead && file.state != ApprovalsFile::State::kMissing) {
    *err = file.problem;
    return false;
  }
  if (std::find(file.origins.begin(), file.origins.end(), origin) != file.origins.end()) return true;
  if (!content.empty() && content.back() != '\n') content.push_back('\n');
  content += origin + "\n";
  return ReplacePrivateFile(path, content, err);
}

}  // namespace orvanta
