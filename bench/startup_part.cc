/*
 * Measures how long a fresh helper takes to reach a listening socket, under up to four set-ups,
 * and appends one row of medians for each. The two set-ups of a pair alternate within one loop, so
 * a drift in the machine's load touches both alike.
 */
#include "helper_process.h"
#include "parts.h"

namespace bench {

void startupPart(Bench& b) {
  const Options& opt = b.opt;
  progress("start-up: %d runs each", opt.startupRuns);
  std::vector<double> upBare, upProbes;
  for (int i = 0; i < opt.startupRuns; ++i) {
    {
      // The inner braces end this helper's lifetime before the next one is constructed, so the two
      // objects never overlap.
      HelperProcess h(opt.helper, freePort(), b.MakeEnv(b.emptyDir, false));
      upBare.push_back(static_cast<double>(h.WaitListening()));
    }
    {
      HelperProcess h(opt.helper, freePort(), b.MakeEnv(b.probeDir, false));
      upProbes.push_back(static_cast<double>(h.WaitListening()));
    }
  }
  // Samples are kept in nanoseconds and only the median is converted to milliseconds.
  double upB = median(upBare) / kNsPerMs, upP = median(upProbes) / kNsPerMs;
  std::string k = std::to_string(opt.startupRuns);
  b.rows.push_back({"start-up, exec to a listening socket, no tools on PATH: no backend (median of " + k + ")",
                    fmt("%.2f ms", upB), "", "", "", ""});
  // The verdict uses the unrounded median: 20.004 prints as "20.00 ms" yet does not meet the 20 ms
  // target.
  b.rows.push_back(
      {"start-up, exec to a listening socket, working backend: fake probes and xdotool "
       "answering at once (median of " +
           k + ")",
       fmt("%.2f ms", upP), "", "", "<= 20 ms", verdict(upP <= 20.0)});
  // Without a display the two rows above are the whole result.
  if (opt.display.empty()) return;
  std::vector<double> upX, upIn;
  for (int i = 0; i < opt.startupRuns; ++i) {
    {
      HelperProcess h(opt.helper, freePort(), b.MakeXEnv());
      upX.push_back(static_cast<double>(h.WaitListening()));
    }
    {
      HelperProcess h(opt.helper, freePort(), b.MakeXEnv(), {"--in-process"});
      upIn.push_back(static_cast<double>(h.WaitListening()));
    }
  }
  double x = median(upX) / kNsPerMs, in = median(upIn) / kNsPerMs;
  b.rows.push_back(
      {"start-up, exec to a listening socket, on Xvfb with the real probes and xdotool (median of " + k + ")",
       fmt("%.2f ms", x), "", "", "<= 20 ms", verdict(x <= 20.0)});
  b.rows.push_back({"start-up, exec to a listening socket, on Xvfb, --in-process (median of " + k + ")",
                    fmt("%.2f ms", in), "", "", "<= 20 ms", verdict(in <= 20.0)});
}

}  // namespace bench
