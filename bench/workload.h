// The moves the driver sends and times: to the helper over WebSocket, to the
// relay, through the helper's own runner and from a plain spawn loop (the
// floor), one after another or all at once, each checked against the
// record its run writes. Called from the driver's main thread;
// floorConcurrent starts threads of its own and joins them.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "basics.h"
#include "helper_process.h"
#include "record_pipe.h"
#include "relay_process.h"
#include "tools/posix_runner.h"
#include "ws_client.h"

namespace bench {

// Opens a session and reads its hello. The helper logs its ready line just
// before it listens, so a refused connection is tried again for a while.
void openSession(WsClient& ws, HelperProcess& helper);

// Session `sid` moves to pixel column sid, row seq on the 1920x1080 screen the
// helper falls back to (or the fake xdpyinfo reports), so each record names
// the session and message that caused it. The +0.5 keeps truncation exact.
std::string moveMessage(int sid, int seq);

// Moves per turn when the helper and the floor take turns within a round.
constexpr int kBlock = 100;

struct SeqResult {
  int64_t childNs = 0;
  int64_t totalNs = 0;
  int64_t cpuNs = 0;               // in the process that reads the message or runs the loop
  std::vector<int64_t> latencies;  // send (or spawn) to the no-op's start
};

Record expectRecord(RecordPipe& pipe, HelperProcess* helper, const char* what);

// The helper: one WebSocket message per move.
void helperSequential(WsClient& ws, RecordPipe& pipe, HelperProcess& helper, int first, int count, SeqResult* out,
                      int* mismatches);

// Sends moves to the relay exactly as helperSequential sends them to the
// helper.
void relaySequential(RelayProcess& relay, RecordPipe& pipe, int first, int count, SeqResult* out, int* mismatches);

// Sets the CPUs of every thread of process `pid` (0: the calling thread).
void setAffinity(pid_t pid, const cpu_set_t& cpus);

// The floor: the same runs from a plain posix_spawn + waitpid loop.
void floorSequential(const std::string& tool, Env& env, RecordPipe& pipe, int first, int count, SeqResult* out,
                     int* mismatches);

// The helper's own runner in a plain loop: what the helper costs without its
// session layer (WebSocket, decoding, dispatch).
void runnerSequential(orvanta::PosixRunner& runner, RecordPipe& pipe, int first, int count, SeqResult* out,
                      int* mismatches);

int64_t helperConcurrent(std::vector<WsClient>& sessions, RecordPipe& pipe, HelperProcess& helper, int n);

int64_t floorConcurrent(const std::string& tool, Env& env, RecordPipe& pipe, int loops, int n);

}  // namespace bench
