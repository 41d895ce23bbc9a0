#include "tools/posix_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/blocking_wait.h"
#include "base/fd.h"
#include "base/posix_error.h"

extern char** environ;

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string CurrentPath() {
  const char* path = std::getenv("PATH");
  return path ? path : "";
}

bool Expired(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

// Reads `fd` to its end into *output. False when the deadline passed first.
bool ReadToEnd(int fd, std::string* output, const std::optional<Clock::time_point>& deadline) {
  char buf[65536];
  for (;;) {
    // A thread with a wait hook does its other work meanwhile.
    if ((deadline || WaitHookInstalled()) && !WaitReadable(fd, deadline)) return false;
    ssize_t n = RetryOnEintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n <= 0) return true;  // end of output, or an error that ends it
    output->append(buf, static_cast<size_t>(n));
  }
}

// Waits for `pid` to end within the deadline. False when it is still running.
// Without a deadline or a wait hook the blocking waitpid that follows waits.
bool WaitForExit(pid_t pid, const std::optional<Clock::time_point>& deadline) {
  if (!deadline && !WaitHookInstalled()) return true;
  // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so call it directly.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    bool exited = WaitReadable(pidfd, deadline);
    ::close(pidfd);
    return exited;
  }
  // No pidfd (an old kernel, or no descriptor left): look every 10 ms.
  for (;;) {
    siginfo_t info{};
    int rc = RetryOnEintr([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT); });
    if (rc != 0 || info.si_pid == pid) return true;
    if (Expired(deadline)) return false;
    SleepFor(std::chrono::milliseconds(10));
  }
}

// Everything posix_spawn needs, released in one place.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input on the null device, standard output on `stdout_fd` (or
  // the null device when it is -1), standard error there too when
  // `with_errors`, else on the null device; every other descriptor closed;
  // an empty signal mask and default dispositions for every signal.
  // Returns 0, or the error number of the first step that failed.
  int Prepare(int stdout_fd, bool with_errors) {
    int err = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
      err = err ? err : ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1);
    } else {
      err = err ? err : ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    }
    if (with_errors && stdout_fd >= 0) {
      err = err ? err : ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 2);
    } else {
      err = err ? err : ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    return err ? err : prepareRest();
  }

  // Standard input, output and error all copied from `null_fd`, an open
  // descriptor of the null device numbered 3 or above; otherwise as Prepare.
  int PrepareNullIo(int null_fd) {
    int err = 0;
    for (int target = 0; target <= 2; ++target) {
      err = err ? err : ::posix_spawn_file_actions_adddup2(&actions_, null_fd, target);
    }
    return err ? err : prepareRest();
  }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attr() const { return &attr_; }

 private:
  int prepareRest() {
    // Descriptors are opened close-on-exec throughout the helper; this also
    // covers any that a library opened without it.
    int err = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    err = err ? err : ::posix_spawnattr_setsigmask(&attr_, &none);
    err = err ? err : ::posix_spawnattr_setsigdefault(&attr_, &all);
    // A group of its own (pgid = its pid): what it starts is ended with it.
    err = err ? err : ::posix_spawnattr_setpgroup(&attr_, 0);
    return err ? err
               : ::posix_spawnattr_setflags(&attr_,
                                            POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The set-up of every run whose output is not captured, built once for the
// whole process and shared by all threads (posix_spawn only reads it): the
// child copies one descriptor of the null device that stays open here, where
// building the set-up per run would cost a limit check per file action and
// the child three path look-ups of /dev/null. Null when it cannot be built;
// each run then builds its own.
const SpawnSetup* SharedNullIoSetup() {
  static const SpawnSetup* const setup = []() -> const SpawnSetup* {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (fd < 3) {
      // Keep it clear of 0 to 2, which the child's file actions overwrite.
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      if (moved < 0) return nullptr;
      fd = moved;
    }
    auto* s = new SpawnSetup;  // lives as long as the process
    if (s->PrepareNullIo(fd) != 0) {
      delete s;
      ::close(fd);
      return nullptr;
    }
    return s;
  }();
  return setup;
}

}  // namespace

std::string FindOnPath(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos || HasNul(name)) return {};
  size_t start = 0;
  for (;;) {
    size_t end = path_list.find(':', start);
    std::string_view dir = path_list.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty entry means the current directory; like any relative entry
    // it would make the program depend on where the helper was started.
    if (!dir.empty() && dir.front() == '/' && !HasNul(dir)) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate.append(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
        return candidate;
      }
    }
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

std::vector<std::string> ChangedEnvironment(char* const* base, const CommandRunner::EnvironmentChanges& changes) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char* const* entry = base; *entry != nullptr; ++entry) {
    const std::string_view name = name_of(*entry);
    const bool changed =
        std::any_of(changes.begin(), changes.end(), [&](const std::string& change) { return name_of(change) == name; });
    if (!changed) out.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) out.push_back(change);
  }
  return out;
}

void PosixRunner::KeepEnvironment() {
  kept_environment_.clear();
  for (char** entry = environ; *entry != nullptr; ++entry) kept_environment_.emplace_back(*entry);
  kept_envp_.clear();
  for (std::string& entry : kept_environment_) kept_envp_.push_back(entry.data());
  kept_envp_.push_back(nullptr);
}

std::string PosixRunner::pathOf(const std::string& name, bool fresh) {
  std::string path_list = CurrentPath();
  {
    std::lock_guard<std::mutex> lock(found_mutex_);
    auto it = found_.find(name);
    if (!fresh && it != found_.end() && it->second.pathList == path_list) return it->second.path;
  }
  // The look-up itself runs unlocked: other threads' runs need not wait on
  // this one's file system calls.
  std::string path = FindOnPath(name, path_list);
  std::lock_guard<std::mutex> lock(found_mutex_);
  if (path.empty()) {
    found_.erase(name);
  } else {
    found_[name] = Found{std::move(path_list), path};
  }
  return path;
}

bool PosixRunner::Find(const std::string& name) { return !pathOf(name, true).empty(); }

RunResult PosixRunner::Run(const std::string& name, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
  return spawnAndWait(name, args, nullptr, false, limit);
}

RunResult PosixRunner::Capture(const std::string& name, const std::vector<std::string>& args, std::string* output,
                               std::chrono::milliseconds limit) {
  output->clear();
  return spawnAndWait(name, args, output, false, limit);
}

RunResult PosixRunner::CaptureCombined(const std::string& name, const std::vector<std::string>& args,
                                       std::string* output, std::chrono::milliseconds limit) {
  output->clear();
  return spawnAndWait(name, args, output, true, limit);
}

RunResult PosixRunner::CaptureCombinedWith(const EnvironmentChanges& changes, const std::string& name,
                                           const std::vector<std::string>& args, std::string* output,
                                           std::chrono::milliseconds limit) {
  output->clear();
  return spawnAndWait(name, args, output, true, limit, &changes);
}

RunResult PosixRunner::spawnAndWait(const std::string& name, const std::vector<std::string>& args, std::string* output,
                                    bool with_errors, std::chrono::milliseconds limit,
                                    const EnvironmentChanges* changes) {
  // An argument vector cannot carry a NUL byte: such a run never starts.
  for (const std::string& arg : args) {
    if (HasNul(arg)) return RunResult::BadArgument();
  }
  std::string path = pathOf(name, false);
  if (path.empty()) return RunResult::NotFound();

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  OwnedFd read_end;
  OwnedFd write_end;
  if (output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return RunResult::SpawnFailed(errno);
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
    if (write_end.Get() < 3) {
      // Keep the write end clear of 0 to 2, which the child's file actions
      // reopen before it is moved onto standard output.
      int moved = ::fcntl(write_end.Get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return RunResult::SpawnFailed(errno);
      write_end.Reset(moved);
    }
  }

  const SpawnSetup* shared = output ? nullptr : SharedNullIoSetup();
  std::optional<SpawnSetup> own;
  if (!shared) {
    own.emplace();
    if (int err = own->Prepare(output ? write_end.Get() : -1, with_errors); err != 0) {
      return RunResult::SpawnFailed(err);
    }
  }
  const SpawnSetup& setup = shared ? *shared : *own;
  char** envp = kept_envp_.empty() ? environ : kept_envp_.data();
  std::vector<std::string> changed;
  std::vector<char*> changed_envp;
  if (changes != nullptr && !changes->empty()) {
    changed = ChangedEnvironment(envp, *changes);
    for (std::string& entry : changed) changed_envp.push_back(entry.data());
    changed_envp.push_back(nullptr);
    envp = changed_envp.data();
  }
  pid_t pid = 0;
  // Started and recorded under one lock, so EndRuns misses no run.
  std::unique_lock<std::mutex> running(running_mutex_);
  if (ending_ && std::this_thread::get_id() != ending_thread_) return RunResult::SpawnFailed(ECANCELED);
  int rc = ::posix_spawn(&pid, path.c_str(), setup.Actions(), setup.Attr(), argv.data(), envp);
  if (rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR) {
    // The kept path no longer holds the program: look again, once.
    running.unlock();
    std::string again = pathOf(name, true);
    if (again.empty()) return RunResult::NotFound();
    running.lock();
    rc = ::posix_spawn(&pid, again.c_str(), setup.Actions(), setup.Attr(), argv.data(), envp);
  }
  if (rc == 0) running_.insert(pid);
  running.unlock();
  write_end.Reset();
  if (rc != 0) return RunResult::SpawnFailed(rc);

  std::optional<Clock::time_point> deadline;
  if (limit != kNoTimeLimit) deadline = Clock::now() + limit;

  bool in_time = true;
  if (output) in_time = ReadToEnd(read_end.Get(), output, deadline);
  read_end.Reset();
  if (in_time) in_time = WaitForExit(pid, deadline);
  // The child is not reaped yet, so its pid cannot have been reused.
  if (!in_time) ::kill(pid, SIGKILL);
  // Ended (or waited for here), not yet reaped: off the runs in progress
  // before the reaping frees its pid.
  siginfo_t ended{};
  RetryOnEintr([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT); });
  {
    std::lock_guard<std::mutex> lock(running_mutex_);
    running_.erase(pid);
  }

  int status = 0;
  pid_t waited = RetryOnEintr([&] { return ::waitpid(pid, &status, 0); });
  if (waited != pid) return RunResult::SpawnFailed(errno);
  if (!in_time) return RunResult::KilledAtLimit();
  if (WIFSIGNALED(status)) return RunResult::KilledBySignal(WTERMSIG(status));
  return RunResult::Exited(WEXITSTATUS(status));
}

size_t PosixRunner::EndRuns() {
  std::lock_guard<std::mutex> lock(running_mutex_);
  ending_ = true;
  ending_thread_ = std::this_thread::get_id();
  // Each is unreaped, so its group's id is still its own.
  for (pid_t pid : running_) ::kill(-pid, SIGKILL);
  return running_.size();
}

}  // namespace orvanta
