// The driver's command line. Read once, on the main thread, before any part
// runs.
#pragma once

#include <string>

namespace bench {

struct Options {
  std::string helper, tool;
  std::string relay;  // relay_tool: beside this program unless given
  int n = 2000;
  int nc = 500;
  int startupRuns = 15;
  int rounds = 9;
  std::string display;  // an X display (Xvfb) for the rows with real probes and --in-process
  std::string only;     // comma-separated parts to run; empty: all
  bool wants(const char* part) const {
    if (only.empty()) return true;
    return ("," + only + ",").find(std::string(",") + part + ",") != std::string::npos;
  }
};

Options parseArgs(int argc, char** argv);

}  // namespace bench
