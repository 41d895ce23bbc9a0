/*
 * Reads a helper's memory from /proc twice, once idle and once after 8 sessions have sent 100
 * moves each, and judges VmRSS against a fixed limit. VmHWM, the peak so far, is shown beside it
 * but not judged. The two functions differ in how they know the load is over: memoryPart has the
 * no-op's records to go by, inProcessMemory only a fixed pause. Sessions are closed after the busy
 * reading, since the row reports them as open.
 */
#include <chrono>
#include <cstdlib>
#include <thread>

#include "helper_process.h"
#include "parts.h"
#include "workload.h"
#include "ws_client.h"

namespace bench {

namespace {

// --in-process on Xvfb: the moves go to the X server, not to runs, so there
// is no record to wait for; the helper is given 300 ms to finish.
void inProcessMemory(Bench& b) {
  HelperProcess x(b.opt.helper, freePort(), b.MakeXEnv(), {"--in-process"});
  x.WaitReady();
  // The ready line comes just before the socket listens, so the pause lets start-up finish before
  // the idle reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string xIdle = procStatusField(x.pid(), "VmRSS"), xIdleHwm = procStatusField(x.pid(), "VmHWM");
  std::vector<WsClient> xs(8);
  for (auto& s : xs) openSession(s, x);
  std::string err;
  for (int i = 0; i < 100; ++i) {
    // One move per session in turn keeps all 8 sessions active together, 800 moves in total.
    for (size_t s = 0; s < xs.size(); ++s) {
      if (!xs[s].SendText(moveMessage(static_cast<int>(s), i), &err)) die("send: " + err);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string xBusy = procStatusField(x.pid(), "VmRSS"), xBusyHwm = procStatusField(x.pid(), "VmHWM");
  std::string xThreads = procStatusField(x.pid(), "Threads");
  for (auto& s : xs) s.Close();
  // The status figures are in kB, so 3584 becomes 3.5 MiB.
  double xIdleMiB = std::atof(xIdle.c_str()) / 1024.0, xBusyMiB = std::atof(xBusy.c_str()) / 1024.0;
  b.rows.push_back({"RSS idle after start-up, --in-process on Xvfb: VmRSS / VmHWM", kib(xIdle) + " / " + kib(xIdleHwm),
                    "", "", "<= 4 MiB", verdict(xIdleMiB <= 4.0)});
  b.rows.push_back(
      {"RSS with 8 sessions open, 100 moves each, --in-process on Xvfb: VmRSS / VmHWM (" + xThreads + " threads)",
       kib(xBusy) + " / " + kib(xBusyHwm), "", "", "<= 6 MiB", verdict(xBusyMiB <= 6.0)});
}

}  // namespace

void memoryPart(Bench& b) {
  progress("memory: idle, then 8 sessions x 100 moves");
  HelperProcess h(b.opt.helper, freePort(), b.MakeEnv(b.toolDir, true));
  h.WaitReady();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string idleRss = procStatusField(h.pid(), "VmRSS");
  std::string idleHwm = procStatusField(h.pid(), "VmHWM");
  // Drained before the load starts, so that records of earlier runs are not taken for this
  // helper's.
  b.pipe.Drain();
  std::vector<WsClient> sessions(8);
  for (auto& s : sessions) openSession(s, h);
  helperConcurrent(sessions, b.pipe, h, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string busyRss = procStatusField(h.pid(), "VmRSS");
  std::string busyHwm = procStatusField(h.pid(), "VmHWM");
  // Read while the sessions are still open, so that the thread count belongs to the same state as
  // the busy figures.
  std::string threads = procStatusField(h.pid(), "Threads");
  for (auto& s : sessions) s.Close();
  double idleMiB = std::atof(idleRss.c_str()) / 1024.0, busyMiB = std::atof(busyRss.c_str()) / 1024.0;
  b.rows.push_back({"RSS idle after start-up: VmRSS / VmHWM", kib(idleRss) + " / " + kib(idleHwm), "", "", "<= 4 MiB",
                    verdict(idleMiB <= 4.0)});
  b.rows.push_back({"RSS with 8 sessions open, 100 moves each: VmRSS / VmHWM (" + threads + " threads)",
                    kib(busyRss) + " / " + kib(busyHwm), "", "", "<= 6 MiB", verdict(busyMiB <= 6.0)});
  // This helper stays up while the --in-process one is measured.
  if (!b.opt.display.empty()) inProcessMemory(b);
}

}  // namespace bench
