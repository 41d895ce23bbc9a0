// FakeRunner is a CommandRunner for tests: it starts nothing, records every
// attempted run (program name first, then the arguments) and answers with
// scripted results. Like the real runner, Find answers true only for the names
// in `installed`, and a run is not found when its program is not installed and
// a bad argument when one holds a NUL byte. A scripted failure is an exit with
// status 1. Safe to call from several threads; set the script before the calls
// begin.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/runner.h"

namespace orvanta {

class FakeRunner : public CommandRunner {
 public:
  using Argv = std::vector<std::string>;  // program name, then its arguments

  struct Call {
    Argv argv;
    std::chrono::milliseconds limit;
    bool captured;
    bool combined;                   // standard error captured with standard output
    EnvironmentChanges environment;  // the run's changes to its environment
  };

  // --- the script ---
  std::set<std::string> installed;             // names that Find reports found
  std::map<std::string, bool> results;         // per installed program; a missing entry succeeds
  std::map<std::string, std::string> outputs;  // standard output per program
  // When set, decides the result of each run instead of `results`.
  std::function<bool(const Argv&)> decide;

  bool Find(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    finds_.push_back(name);
    return installed.count(name) > 0;
  }

  RunResult Run(const std::string& name, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = kNoTimeLimit) override {
    return record(name, args, limit, false);
  }

  RunResult Capture(const std::string& name, const std::vector<std::string>& args, std::string* output,
                    std::chrono::milliseconds limit = kNoTimeLimit) override {
    return capture(name, args, output, limit, false);
  }

  RunResult CaptureCombined(const std::string& name, const std::vector<std::string>& args, std::string* output,
                            std::chrono::milliseconds limit = kNoTimeLimit) override {
    return capture(name, args, output, limit, true);
  }

  RunResult CaptureCombinedWith(const EnvironmentChanges& changes, const std::string& name,
                                const std::vector<std::string>& args, std::string* output,
                                std::chrono::milliseconds limit = kNoTimeLimit) override {
    RunResult result = record(name, args, limit, true, true, changes);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = outputs.find(name);
    *output = it == outputs.end() ? "" : it->second;
    return result;
  }

  // --- what happened ---
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::vector<Argv> Runs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Argv> out;
    for (const Call& call : calls_) out.push_back(call.argv);
    return out;
  }

  std::vector<std::string> Finds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finds_;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    finds_.clear();
  }

 private:
  RunResult capture(const std::string& name, const std::vector<std::string>& args, std::string* output,
                    std::chrono::milliseconds limit, bool combined) {
    RunResult result = record(name, args, limit, true, combined);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = outputs.find(name);
    *output = it == outputs.end() ? "" : it->second;
    return result;
  }

  RunResult record(const std::string& name, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                   bool captured, bool combined = false, const EnvironmentChanges& environment = {}) {
    Argv argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{argv, limit, captured, combined, environment});
    // Like the real runner: an argument holding a NUL byte cannot be passed.
    for (const std::string& arg : args) {
      if (arg.find('\0') != std::string::npos) return RunResult::BadArgument();
    }
    if (installed.count(name) == 0) return RunResult::NotFound();
    bool ok = true;
    if (decide) {
      ok = decide(argv);
    } else if (auto it = results.find(name); it != results.end()) {
      ok = it->second;
    }
    return RunResult::Exited(ok ? 0 : 1);
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> finds_;
};

}  // namespace orvanta
