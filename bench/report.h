// The driver's table: its rows, how figures are written in them, and the
// line that says on what machine they were measured. Plain functions; any
// thread.
#pragma once

#include <string>
#include <utility>

namespace bench {

struct Row {
  Row(std::string what_, std::string helper_, std::string runner_, std::string floor_, std::string target_,
      std::string verdict_, std::string relay_ = "")
      : what(std::move(what_)),
        helper(std::move(helper_)),
        runner(std::move(runner_)),
        floor(std::move(floor_)),
        target(std::move(target_)),
        verdict(std::move(verdict_)),
        relay(std::move(relay_)) {}
  std::string what, helper, runner, floor, target, verdict;
  std::string relay;  // printed between the runner loop and the floor
};

std::string fmt(const char* f, double v);

std::string kib(const std::string& v);

std::string machineLine();

}  // namespace bench
