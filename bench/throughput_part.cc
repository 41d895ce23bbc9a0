#include <sched.h>
#include <stdlib.h>

#include <algorithm>

#include "helper_process.h"
#include "parts.h"
#include "relay_process.h"
#include "tools/posix_runner.h"
#include "workload.h"
#include "ws_client.h"

namespace bench {

namespace {

// What the sequential and concurrent parts share: a helper, the same with
// --coalesce-moves, the floor's environment (also this driver's own, for the
// runner loop) and the runner.
struct Throughput {
  HelperProcess& helper;
  HelperProcess& coalescing;
  Env& floorEnv;
  orvanta::PosixRunner& runner;
};

// Sets the CPUs of the driver, both helpers and the relay.
void placeAll(Throughput& t, RelayProcess& relay, const cpu_set_t& cpus) {
  setAffinity(0, cpus);
  setAffinity(t.helper.pid(), cpus);
  setAffinity(t.coalescing.pid(), cpus);
  setAffinity(relay.pid(), cpus);
}

// One session's moves one after another in every column, in rounds; the rows
// and notes for one placement of the processes (over all CPUs, or all on one).
void sequentialRounds(Bench& b, Throughput& t, WsClient& ws, WsClient& wsc, RelayProcess& relay, bool oneCpu,
                      int* mismatches) {
  const Options& opt = b.opt;
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0) die("sched_getaffinity");
  if (oneCpu) {
    // The first CPU this driver may use, for all of them. Runs inherit
    // it from the thread that starts them.
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &all)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    placeAll(t, relay, one);
  }
  // Per column (helper, runner loop, relay, floor, helper with
  // --coalesce-moves): per-round figures and the pooled latencies.
  enum { kHelper, kRunner, kRelay, kFloor, kCoalesce, kColumns };
  struct Column {
    std::vector<double> ratio, rate, cpu, childCpu;
    std::vector<int64_t> latency;
  } col[kColumns];
  std::vector<double> helperToRelay;
  for (int round = 0; round < opt.rounds; ++round) {
    progress("sequential round %d/%d%s: %d moves", round + 1, opt.rounds, oneCpu ? " on one CPU" : "", opt.n);
    // Within a round the columns take turns in blocks, so a change in the
    // machine's load falls on all alike.
    SeqResult r[kColumns];
    for (int first = 0; first < opt.n; first += kBlock) {
      int count = std::min(kBlock, opt.n - first);
      helperSequential(ws, b.pipe, t.helper, first, count, &r[kHelper], mismatches);
      helperSequential(wsc, b.pipe, t.coalescing, first, count, &r[kCoalesce], mismatches);
      runnerSequential(t.runner, b.pipe, first, count, &r[kRunner], mismatches);
      relaySequential(relay, b.pipe, first, count, &r[kRelay], mismatches);
      floorSequential(b.xdotool, t.floorEnv, b.pipe, first, count, &r[kFloor], mismatches);
    }
    for (int c = 0; c < kColumns; ++c) {
      col[c].ratio.push_back(static_cast<double>(r[c].totalNs) / static_cast<double>(r[kFloor].totalNs));
      col[c].rate.push_back(opt.n * 1e9 / static_cast<double>(r[c].totalNs));
      col[c].cpu.push_back(static_cast<double>(r[c].cpuNs) / opt.n / 1000.0);
      col[c].childCpu.push_back(static_cast<double>(r[c].childNs) / opt.n / 1000.0);
      col[c].latency.insert(col[c].latency.end(), r[c].latencies.begin(), r[c].latencies.end());
    }
    helperToRelay.push_back(static_cast<double>(r[kHelper].totalNs) / static_cast<double>(r[kRelay].totalNs));
  }
  if (oneCpu) placeAll(t, relay, all);

  double ratio = median(col[kHelper].ratio);
  double hp99 = percentile(col[kHelper].latency, 0.99) / kNsPerMs;
  double fp99 = percentile(col[kFloor].latency, 0.99) / kNsPerMs;
  auto p = [&](const std::vector<int64_t>& v, double q) { return fmt("%.3f ms", percentile(v, q) / kNsPerMs); };
  // One row from a figure of every column.
  auto row = [&](std::string what, auto figure, std::string target = "", std::string v = "") {
    b.rows.emplace_back(std::move(what), figure(col[kHelper]), figure(col[kRunner]), figure(col[kFloor]),
                        std::move(target), std::move(v), figure(col[kRelay]));
  };
  const std::string& rounds = b.rounds;
  std::string n = std::to_string(opt.n), block = std::to_string(kBlock);
  std::string where = oneCpu ? "all on one CPU" : "over all CPUs";
  row("1 session, " + n + " moves one after another, " + where + ": events/s (median of " + rounds + " rounds)",
      [](const Column& c) { return fmt("%.0f", median(c.rate)); });
  // The target is judged as the helper runs, spread over the CPUs; on one
  // CPU the ratio is a diagnosis (the helper's own work alone).
  std::string ratioWhat = "time ratio to the floor, " + where + " (median of " + rounds +
                          " interleaved rounds, turns of " + block + " moves; spread in the notes)";
  if (!oneCpu) {
    row(
        ratioWhat, [](const Column& c) { return fmt("%.3f", median(c.ratio)); }, "<= 1.03", verdict(ratio <= 1.03));
  } else {
    row(ratioWhat, [](const Column& c) { return fmt("%.3f", median(c.ratio)); });
  }
  b.rows.emplace_back("time ratio helper / relay floor, " + where + " (median of " + rounds + " rounds)",
                      fmt("%.3f", median(helperToRelay)), "", "", "", "", "1");
  double helperCpu = median(col[kHelper].cpu), floorCpu = median(col[kFloor].cpu);
  auto cpuRow = [](const Column& c) { return fmt("%.0f us", median(c.cpu)); };
  std::string cpuWhat =
      "CPU time per event in the process that reads the message or runs the loop "
      "(children not counted), " +
      where;
  if (!oneCpu) {
    row(cpuWhat, cpuRow, fmt("<= floor + 30 us (%.0f us)", floorCpu + 30), verdict(helperCpu <= floorCpu + 30));
  } else {
    row(cpuWhat, cpuRow);
  }
  {
    double cc = median(col[kCoalesce].cpu), cr = cc / helperCpu;
    std::string figure = fmt("%.0f us", cc) + fmt(" (%.2f of the default)", cr);
    std::string what =
        "CPU time per event, --coalesce-moves with nothing to coalesce (moves one after "
        "another), " +
        where;
    if (!oneCpu) {
      b.rows.emplace_back(what, figure, "", "", "<= 1.10 of the default", verdict(cr <= 1.10));
    } else {
      b.rows.emplace_back(what, figure, "", "", "", "");
    }
  }
  row("CPU time per event of the no-op runs (the children), " + where,
      [](const Column& c) { return fmt("%.0f us", median(c.childCpu)); });
  row("latency to the no-op's start p50 (helper, relay: from the send; loops: from the call), " + where,
      [&](const Column& c) { return p(c.latency, 0.50); });
  row(
      "latency to the no-op's start p99, " + where, [&](const Column& c) { return p(c.latency, 0.99); },
      fmt("<= %.3f ms", fp99 + 0.5), verdict(hp99 <= fp99 + 0.5));
  b.notes += "Ratios per round, 1 session, " + where + " (spread " + spread(col[kHelper].ratio) + "):";
  for (double r : col[kHelper].ratio) b.notes += fmt(" %.3f", r);
  b.notes += "; relay / floor (spread " + spread(col[kRelay].ratio) + "):";
  for (double r : col[kRelay].ratio) b.notes += fmt(" %.3f", r);
  b.notes += "; helper / relay:";
  for (double r : helperToRelay) b.notes += fmt(" %.3f", r);
  b.notes += ".\n";
}

// One session, moves one after another, against the floor: once as the
// scheduler spreads the processes over the machine's CPUs, once with the
// driver, the helpers, the relay and every run on one CPU.
void sequentialPart(Bench& b, Throughput& t) {
  WsClient ws, wsc;
  openSession(ws, t.helper);
  openSession(wsc, t.coalescing);
  RelayProcess relay(b.opt.relay, b.xdotool, t.floorEnv);
  int mismatches = 0;
  SeqResult warm;
  int n = std::min(b.opt.n, 200);
  helperSequential(ws, b.pipe, t.helper, 0, n, &warm, &mismatches);
  helperSequential(wsc, b.pipe, t.coalescing, 0, n, &warm, &mismatches);
  runnerSequential(t.runner, b.pipe, 0, n, &warm, &mismatches);
  relaySequential(relay, b.pipe, 0, n, &warm, &mismatches);
  floorSequential(b.xdotool, t.floorEnv, b.pipe, 0, n, &warm, &mismatches);
  for (bool oneCpu : {false, true}) sequentialRounds(b, t, ws, wsc, relay, oneCpu, &mismatches);
  ws.Close();
  wsc.Close();
  if (mismatches > 0) {
    b.notes += "WARNING: " + std::to_string(mismatches) + " runs recorded other coordinates than sent.\n";
  }
}

// 8 sessions at once against 8 parallel spawn loops.
void concurrentPart(Bench& b, Throughput& t) {
  const Options& opt = b.opt;
  std::vector<WsClient> sessions(8);
  for (auto& s : sessions) openSession(s, t.helper);
  std::vector<double> cRatios, cHelperRates, cFloorRates;
  for (int round = 0; round < opt.rounds; ++round) {
    progress("concurrent round %d/%d: 8 x %d moves", round + 1, opt.rounds, opt.nc);
    int64_t ht = 0, ft = 0;
    for (int done = 0; done < opt.nc; done += kBlock) {
      int count = std::min(kBlock, opt.nc - done);
      ht += helperConcurrent(sessions, b.pipe, t.helper, count);
      ft += floorConcurrent(b.xdotool, t.floorEnv, b.pipe, 8, count);
    }
    cRatios.push_back(static_cast<double>(ht) / static_cast<double>(ft));
    cHelperRates.push_back(8.0 * opt.nc * 1e9 / static_cast<double>(ht));
    cFloorRates.push_back(8.0 * opt.nc * 1e9 / static_cast<double>(ft));
  }
  for (auto& s : sessions) s.Close();
  b.rows.push_back({"8 sessions at once, " + std::to_string(opt.nc) + " moves each: events/s (floor: 8 spawn loops)",
                    fmt("%.0f", median(cHelperRates)), "", fmt("%.0f", median(cFloorRates)), "", ""});
  b.rows.push_back({"8 sessions: time ratio helper / floor (median of " + b.rounds + " rounds, turns of 8 x " +
                        std::to_string(kBlock) + ")",
                    fmt("%.3f", median(cRatios)), "", "1", "", ""});
  b.notes += "Ratios per round, 8 sessions (spread " + spread(cRatios) + "):";
  for (double r : cRatios) b.notes += fmt(" %.3f", r);
  b.notes += ".\n";
}

}  // namespace

void throughputParts(Bench& b) {
  HelperProcess h(b.opt.helper, freePort(), b.MakeEnv(b.toolDir, true));
  h.WaitReady();
  // The same with --coalesce-moves: sent one after another, its moves leave
  // nothing to coalesce, so it should cost what the default does.
  HelperProcess hc(b.opt.helper, freePort(), b.MakeEnv(b.toolDir, true), {"--coalesce-moves"});
  hc.WaitReady();
  b.pipe.Drain();
  Env floorEnv = b.MakeEnv(b.toolDir, true);
  // The runner finds its program through this process's PATH and passes this
  // process's environment on, so give the driver the helper's.
  ::clearenv();
  for (auto& v : floorEnv.vars) {
    size_t eq = v.find('=');
    ::setenv(v.substr(0, eq).c_str(), v.c_str() + eq + 1, 1);
  }
  orvanta::PosixRunner runner;
  Throughput t{h, hc, floorEnv, runner};
  if (b.opt.wants("sequential")) sequentialPart(b, t);
  if (b.opt.wants("concurrent")) concurrentPart(b, t);
}

}  // namespace bench
