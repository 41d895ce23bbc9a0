// CommandRunner runs external programs by bare name, found on PATH at every
// run (relative and empty PATH entries are skipped), with an argument vector
// and no shell, and waits for them to end. It is the only way the helper starts
// a process, so handlers can be tested with a recording fake. Implementations
// must be safe to call from several session threads at once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/run_result.h"

namespace orvanta {

class CommandRunner {
 public:
  // No limit: the run takes as long as the program does.
  static constexpr std::chrono::milliseconds kNoTimeLimit{0};

  virtual ~CommandRunner() = default;

  // True when `name` is found on PATH: an absolute directory entry holding a
  // regular file of that name that this process may execute.
  virtual bool Find(const std::string& name) = 0;

  // Runs `name` with `args` (not including the program name) with standard
  // input, output and error on the null device, and says how the run ended;
  // ok() when the program started and exited with status 0. A program still
  // running after `limit` (when not kNoTimeLimit) is killed and reaped.
  virtual RunResult Run(const std::string& name, const std::vector<std::string>& args,
                        std::chrono::milliseconds limit = kNoTimeLimit) = 0;

  // Like Run, but standard output is captured into `*output` (read to the end;
  // left as read so far when the run fails).
  virtual RunResult Capture(const std::string& name, const std::vector<std::string>& args, std::string* output,
                            std::chrono::milliseconds limit = kNoTimeLimit) = 0;

  // Like Capture, but standard error goes into the same pipe: `*output`
  // holds both streams as the program interleaved them (for programs that
  // print their help on standard error). Runners that start nothing may keep
  // this default, which captures standard output only.
  virtual RunResult CaptureCombined(const std::string& name, const std::vector<std::string>& args, std::string* output,
                                    std::chrono::milliseconds limit = kNoTimeLimit) {
    return Capture(name, args, output, limit);
  }

  // Changes to the environment a run inherits: "NAME=value" sets NAME, a
  // bare "NAME" removes it.
  using EnvironmentChanges = std::vector<std::string>;

  // Like CaptureCombined, in the environment the run would get with
  // `changes` applied. Runners that start nothing may keep this default,
  // which ignores them.
  virtual RunResult CaptureCombinedWith(const EnvironmentChanges& changes, const std::string& name,
                                        const std::vector<std::string>& args, std::string* output,
                                        std::chrono::milliseconds limit = kNoTimeLimit) {
    (void)changes;
    return CaptureCombined(name, args, output, limit);
  }

  // The process is about to end: kills every run in progress, with whatever
  // it started, and from then on starts runs for the calling thread only
  // (the exit's own clean-up). Returns how many runs it ended. Runners that
  // start nothing may keep this default.
  virtual size_t EndRuns() { return 0; }
};

}  // namespace orvanta
