// RunResult says how one run of an outside program ended: with an exit
// status, or why it did not. A plain value, returned by every CommandRunner;
// any thread may use it.
#pragma once

#include <string>

namespace orvanta {

struct RunResult {
  enum class Outcome {
    kExited,          // ended on its own; `value` is the exit status
    kNotFound,        // no executable of that name on PATH
    kBadArgument,     // an argument holds a NUL byte, so nothing started
    kSpawnFailed,     // could not be started or waited for; `value` is the errno
    kKilledAtLimit,   // still running at the time limit, so killed and reaped
    kKilledBySignal,  // ended by a signal it did not catch; `value` is the signal
  };

  Outcome outcome = Outcome::kExited;
  int value = 0;

  static RunResult Exited(int status) { return {Outcome::kExited, status}; }
  static RunResult NotFound() { return {Outcome::kNotFound, 0}; }
  static RunResult BadArgument() { return {Outcome::kBadArgument, 0}; }
  static RunResult SpawnFailed(int error_number) { return {Outcome::kSpawnFailed, error_number}; }
  static RunResult KilledAtLimit() { return {Outcome::kKilledAtLimit, 0}; }
  static RunResult KilledBySignal(int signal) { return {Outcome::kKilledBySignal, signal}; }

  // The run succeeded: the program started and exited with status 0.
  bool Ok() const { return outcome == Outcome::kExited && value == 0; }

  // For logs and test messages: "exited with status 3", "not found on PATH",
  // "killed by signal 9", "could not start: <strerror text>" and so on.
  std::string Describe() const;

  bool operator==(const RunResult&) const = default;
};

}  // namespace orvanta
