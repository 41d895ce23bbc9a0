/*
 * Turns a run's outcome into a short phrase, reading `value` only for the outcomes that give it a
 * meaning.
 */
#include "tools/run_result.h"

#include "base/posix_error.h"

namespace orvanta {

std::string RunResult::Describe() const {
  switch (outcome) {
    case Outcome::kExited:
      return "exited with status " + std::to_string(value);
    case Outcome::kNotFound:
      return "not found on PATH";
    case Outcome::kBadArgument:
      return "an argument holds a NUL byte";
    case Outcome::kSpawnFailed:
      return PosixError("could not start", value);
    case Outcome::kKilledAtLimit:
      return "killed at the time limit";
    case Outcome::kKilledBySignal:
      return "killed by signal " + std::to_string(value);
  }
  // Reached only if `outcome` holds a number that names no enumerator.
  return "?";
}

}  // namespace orvanta
