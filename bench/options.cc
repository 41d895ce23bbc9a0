/*
 * Turns the arguments into an Options or ends the program through die(). Each flag takes the
 * argument after it as its value, and a repeated flag keeps the last one. The checks that need the
 * whole command line come after the loop.
 */
#include "options.h"

#include <unistd.h>

#include <cstdlib>

#include "basics.h"

namespace bench {

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own i, so the value is not read again as a flag.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--helper")
      o.helper = value();
    else if (a == "--tool")
      o.tool = value();
    else if (a == "--n")
      o.n = std::atoi(value().c_str());
    else if (a == "--nc")
      o.nc = std::atoi(value().c_str());
    else if (a == "--startup-runs")
      o.startupRuns = std::atoi(value().c_str());
    else if (a == "--rounds")
      o.rounds = std::atoi(value().c_str());
    else if (a == "--only")
      o.only = value();
    else if (a == "--display")
      o.display = value();
    else if (a == "--relay")
      o.relay = value();
    else
      die("unknown argument " + a);
  }
  if (o.helper.empty() || o.tool.empty()) die("usage: orvanta_bench --helper PATH --tool PATH [--n N] [--nc N]");
  if (o.relay.empty()) {
    char self[4096];
    ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) die("cannot find relay_tool; pass --relay PATH");
    // readlink adds no terminating zero, so the length bounds the string.
    std::string dir(self, static_cast<size_t>(len));
    o.relay = dir.substr(0, dir.rfind('/')) + "/relay_tool";
  }
  // atoi gives 0 for text without a leading number, so "--n abc" is also refused here.
  if (o.n < 1 || o.nc < 1 || o.startupRuns < 1 || o.rounds < 1) die("counts must be positive");
  return o;
}

}  // namespace bench
