/*
 * Sends the same timed stream of moves to two fresh helpers, first without and then with
 * --coalesce-moves. Every move is sent before the first record is read, so the records wait in the
 * pipe meanwhile. A record's y is taken as the index of the newest move its run covers, which ties
 * runs back to send times. The first pass has to come first, because it measures the run length
 * that the second pass is judged by.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include "helper_process.h"
#include "parts.h"
#include "workload.h"
#include "ws_client.h"

namespace bench {

void lagPart(Bench& b) {
  const int kMoves = 360, kSleepMs = 10;
  const int64_t period = 1000000000 / 120;
  double cycleMs = 0;
  for (bool coalesce : {false, true}) {
    progress("lag: %d moves at 120 Hz%s", kMoves, coalesce ? ", --coalesce-moves" : "");
    Env env = b.MakeEnv(b.toolDir, true);
    env.vars.push_back("ORVANTA_BENCH_TOOL_SLEEP_MS=" + std::to_string(kSleepMs));
    std::vector<std::string> extra;
    if (coalesce) extra.push_back("--coalesce-moves");
    HelperProcess h(b.opt.helper, freePort(), env, extra);
    h.WaitReady();
    // Leftover records would be counted as runs of this stream and settle moves too early.
    b.pipe.Drain();
    WsClient ws;
    openSession(ws, h);
    std::string err;
    std::vector<int64_t> sent(kMoves);
    int64_t begin = nowNs();
    for (int i = 0; i < kMoves; ++i) {
      // Due times count from the start, not from the previous send, so one late send does not
      // delay the rest.
      int64_t due = begin + period * i;
      while (nowNs() < due) std::this_thread::sleep_for(std::chrono::nanoseconds(due - nowNs()));
      sent[i] = nowNs();
      if (!ws.SendText(moveMessage(1, i), &err)) die("send: " + err + "\nhelper log:\n" + h.Log());
    }
    int runs = 0;
    int64_t firstEnd = 0, lastEnd = 0;
    std::vector<int64_t> lags;
    int resolved = 0;
    while (resolved < kMoves) {
      Record r = expectRecord(b.pipe, &h, "lag");
      if (runs++ == 0) firstEnd = r.endNs;
      lastEnd = r.endNs;
      // With resolved at 3, a record with y = 5 settles moves 3, 4 and 5 at its end time; a record
      // with a lower y than resolved settles none.
      for (; resolved <= r.y && resolved < kMoves; ++resolved) lags.push_back(r.endNs - sent[resolved]);
    }
    ws.Close();
    double p50 = percentile(lags, 0.5) / kNsPerMs, p99 = percentile(lags, 0.99) / kNsPerMs;
    double worst = static_cast<double>(*std::max_element(lags.begin(), lags.end())) / kNsPerMs;
    std::string what = std::string("move lag p50 / p99 / worst over every move, 120 Hz for 3 s, tool run ") +
                       std::to_string(kSleepMs) + " ms: " + (coalesce ? "--coalesce-moves" : "default") +
                       " (runs made of " + std::to_string(kMoves) + ")";
    std::string figure = fmt("%.1f", p50) + " / " + fmt("%.1f", p99) + " / " + fmt("%.1f ms", worst) + " (" +
                         std::to_string(runs) + " runs)";
    if (!coalesce) {
      // Backlogged throughout: the spacing of the runs is one whole run.
      cycleMs = runs > 1 ? static_cast<double>(lastEnd - firstEnd) / (runs - 1) / kNsPerMs : 0;
      b.rows.push_back({what, figure, "", "", "", ""});
    } else {
      // A move that just misses a run waits for that run and then for its own, hence two cycles:
      // 12 ms a run allows 24 ms.
      b.rows.push_back(
          {what, figure, "", "", fmt("worst <= 2 runs (%.1f ms)", 2 * cycleMs), verdict(worst <= 2 * cycleMs)});
    }
  }
}

}  // namespace bench
