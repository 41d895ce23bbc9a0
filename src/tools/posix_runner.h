// PosixRunner is the real CommandRunner: posix_spawn with a PATH lookup at
// every run. Placeholder until the runner lands: finds nothing, runs nothing.
#pragma once

#include "tools/runner.h"

namespace orvanta {

class PosixRunner : public CommandRunner {
 public:
  bool Find(const std::string&) override { return false; }
  bool Run(const std::string&, const std::vector<std::string>&, std::chrono::milliseconds) override {
    return false;
  }
  bool Capture(const std::string&, const std::vector<std::string>&, std::string*,
               std::chrono::milliseconds) override {
    return false;
  }
};

}  // namespace orvanta
