// The parts of the benchmark driver, one file each (startup_part.cc,
// memory_part.cc, throughput_part.cc, lag_part.cc), and the state they share.
// Each part runs on the main thread and adds its rows and notes to the Bench.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "basics.h"
#include "options.h"
#include "record_pipe.h"
#include "report.h"

namespace bench {

// What the parts share, prepared once: the options, a scratch directory with
// the no-op as xdotool and as every probe, the pipe the no-op records its
// runs in, and the rows and notes the parts add to the table.
struct Bench {
  explicit Bench(Options o) : opt(std::move(o)), tmp(MakeScratch()), pipe(tmp + "/records") {
    for (auto& d : {toolDir, probeDir, emptyDir}) ::mkdir(d.c_str(), 0755);
    copyExecutable(opt.tool, toolDir + "/xdotool");
    for (const char* name : {"xdotool", "xdpyinfo", "xrandr", "wlr-randr"}) {
      copyExecutable(opt.tool, probeDir + "/" + name);
    }
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // An environment whose PATH is `path`; with `records`, the no-op records
  // each run in the pipe.
  Env MakeEnv(const std::string& path, bool records) const {
    Env e;
    e.vars = {"PATH=" + path, "DISPLAY=:99", "HOME=" + tmp, "LANG=C"};
    if (records) e.vars.push_back("ORVANTA_BENCH_FIFO=" + pipe.path());
    return e;
  }
  // The helper on a real X display: the system's tools and probes.
  Env MakeXEnv() const {
    Env e;
    e.vars = {"PATH=/usr/bin:/bin", "DISPLAY=" + opt.display, "HOME=" + tmp, "LANG=C"};
    return e;
  }

  const Options opt;
  const std::string tmp;
  const std::string toolDir = tmp + "/tools", probeDir = tmp + "/probes", emptyDir = tmp + "/empty";
  const std::string xdotool = toolDir + "/xdotool";
  const std::string rounds = std::to_string(opt.rounds);
  RecordPipe pipe;
  std::vector<Row> rows;
  std::string notes;

 private:
  static std::string MakeScratch() {
    char tmpl[] = "/tmp/orvanta-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp");
    return tmpl;
  }
};

inline constexpr double kNsPerMs = 1e6;

inline std::string verdict(bool ok) { return ok ? "met" : "**missed**"; }

// Exec to the ready line, no tools vs fake probes, in turns; on a display,
// also with the real probes and with --in-process.
void startupPart(Bench& b);

// A fresh helper idle, then with 8 sessions of 100 moves each; on a display,
// the same with --in-process.
void memoryPart(Bench& b);

// The sequential and concurrent parts, on the same two helpers.
void throughputParts(Bench& b);

// Move lag: one session streams moves at 120 Hz for 3 s to a helper whose
// tool takes 10 ms a run. Every move's lag is from its send to the end of the
// run that made it or a later move (with --coalesce-moves a move may be
// replaced by a newer one); p50, p99 and the worst of all of them.
void lagPart(Bench& b);

}  // namespace bench
