// orvanta_bench: measures what the helper adds on top of the process runs it
// makes. It starts the helper with a static no-op program as `xdotool` first on
// PATH, drives it over WebSocket, and compares it with a plain posix_spawn +
// waitpid loop of the same no-op (the floor). The no-op writes its start time
// to a FIFO that this driver holds open, which gives send-to-start latency.
//
// Usage: orvanta_bench --helper PATH --tool PATH [--n N] [--nc N]
//                      [--startup-runs K] [--rounds R] [--display :N]
//                      [--only startup,memory,sequential,concurrent,lag]
// With --display (an Xvfb started with -noreset) it also times start-up with
// the real probes and with --in-process, and the memory of --in-process.
// Prints a Markdown table on standard output; progress goes to standard error.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "basics.h"
#include "options.h"
#include "parts.h"
#include "report.h"

namespace bench {
namespace {

void printTable(const Bench& b) {
  std::fflush(stderr);
  std::printf("%s\n\n", machineLine().c_str());
  std::printf("| measure | helper | runner loop | relay floor | floor | target | |\n|---|---|---|---|---|---|---|\n");
  for (auto& r : b.rows) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", r.what.c_str(), r.helper.c_str(), r.runner.c_str(),
                r.relay.c_str(), r.floor.c_str(), r.target.c_str(), r.verdict.c_str());
  }
  if (!b.notes.empty()) std::printf("\n%s", b.notes.c_str());
}

int Main(int argc, char** argv) {
  Options opt = parseArgs(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  Bench b(std::move(opt));
  if (b.opt.wants("startup")) startupPart(b);
  if (b.opt.wants("memory")) memoryPart(b);
  if (b.opt.wants("sequential") || b.opt.wants("concurrent")) throughputParts(b);
  if (b.opt.wants("lag")) lagPart(b);
  printTable(b);
  std::string cleanup = "/bin/rm -rf '" + b.tmp + "'";
  if (std::system(cleanup.c_str()) != 0) progress("could not remove %s", b.tmp.c_str());
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
