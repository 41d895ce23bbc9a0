// PosixRunner is the real CommandRunner: it finds a program on PATH and
// starts it with posix_spawn, without a shell, in the helper's own working
// directory and environment. The child starts clean: an empty signal mask,
// default dispositions, and only descriptors 0, 1 and 2. The path found for
// each program is kept and looked up again only when a run cannot start from
// it (the program was removed or moved) or PATH has changed, so a tool
// installed or removed while the helper runs is still found or reported.
// Its state is that cache, under its own mutex, and an optional copy of the
// environment, taken before any run; any thread may call it at any time,
// several at once. A thread with a wait hook (base/blocking_wait.h) waits for
// the child's end and its output through the hook. Each child starts a
// process group of its own, and the runs in progress are kept (under
// running_mutex_) so that EndRuns can end them, and what they started, at
// the helper's exit: no child outlives the helper.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/runner.h"

namespace orvanta {

// The full path of `name` found through `path_list` (a PATH value), or the
// empty string. Only absolute directory entries count (relative and empty
// ones are skipped); the match must be a regular file this process may
// execute. A name that holds a "/" or a NUL byte is never found.
std::string FindOnPath(std::string_view name, std::string_view path_list);

// `base` (a NULL-ended environment such as environ) with `changes` applied
// (see CommandRunner::EnvironmentChanges): a set variable takes the place
// of its old entry, a new one comes last.
std::vector<std::string> ChangedEnvironment(char* const* base, const CommandRunner::EnvironmentChanges& changes);

class PosixRunner : public CommandRunner {
 public:
  PosixRunner() = default;
  PosixRunner(const PosixRunner&) = delete;
  PosixRunner& operator=(const PosixRunner&) = delete;

  // Every later run gets the environment as it is now, whatever the helper
  // changes in its own afterwards. Call on the start-up thread, before any
  // run starts.
  void KeepEnvironment();

  bool Find(const std::string& name) override;
  RunResult Run(const std::string& name, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = kNoTimeLimit) override;
  RunResult Capture(const std::string& name, const std::vector<std::string>& args, std::string* output,
                    std::chrono::milliseconds limit = kNoTimeLimit) override;
  RunResult CaptureCombined(const std::string& name, const std::vector<std::string>& args, std::string* output,
                            std::chrono::milliseconds limit = kNoTimeLimit) override;
  RunResult CaptureCombinedWith(const EnvironmentChanges& changes, const std::string& name,
                                const std::vector<std::string>& args, std::string* output,
                                std::chrono::milliseconds limit = kNoTimeLimit) override;
  size_t EndRuns() override;

 private:
  // `changes`, when not null, apply to this run's environment.
  RunResult spawnAndWait(const std::string& name, const std::vector<std::string>& args, std::string* output,
                         bool with_errors, std::chrono::milliseconds limit,
                         const EnvironmentChanges* changes = nullptr);

  // The path kept for `name`, or a fresh look-up (kept when found) when
  // there is none for the current PATH or `fresh` is set. Empty: not found.
  std::string pathOf(const std::string& name, bool fresh);

  struct Found {
    std::string pathList;  // the PATH value it was found through
    std::string path;
  };
  std::mutex found_mutex_;
  std::map<std::string, Found, std::less<>> found_;  // under found_mutex_

  std::mutex running_mutex_;
  std::set<pid_t> running_;        // children not yet reaped; under running_mutex_
  bool ending_ = false;            // EndRuns was called; under running_mutex_
  std::thread::id ending_thread_;  // the only thread that still runs; under running_mutex_
  std::vector<std::string> kept_environment_;
  std::vector<char*> kept_envp_;  // points into kept_environment_; empty: use environ
};

}  // namespace orvanta
