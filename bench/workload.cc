#include "workload.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {

void openSession(WsClient& ws, HelperProcess& helper) {
  std::string err, hello;
  int64_t deadline = nowNs() + int64_t{5} * 1000000000;
  for (;;) {
    if (ws.Connect(helper.port(), &err) && ws.ReadMessage(&hello, 10000, &err)) return;
    if (nowNs() > deadline || err.find("refused") == std::string::npos) {
      die("session: " + err + "\nhelper log:\n" + helper.Log());
    }
    ws.Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string moveMessage(int sid, int seq) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"type\":\"mouse\",\"action\":\"move\",\"x\":%.17g,\"y\":%.17g}",
                (sid + 0.5) / 1920.0, (seq + 0.5) / 1080.0);
  return buf;
}

namespace {

std::vector<std::string> moveArgs(int sid, int seq) {
  return {"xdotool", "mousemove", "--screen", "0", std::to_string(sid), std::to_string(seq)};
}

// The spawn set-up the helper's runner uses for a run whose output is not
// kept, built once and shared by every thread: one open descriptor of the
// null device copied onto 0, 1 and 2, every other descriptor closed, an
// empty signal mask and default dispositions.
struct NullIoSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  NullIoSetup() {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && fd < 3) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) die("open /dev/null");
    posix_spawn_file_actions_init(&fa);
    for (int target = 0; target <= 2; ++target) posix_spawn_file_actions_adddup2(&fa, fd, target);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
};

const NullIoSetup& nullIoSetup() {
  static const NullIoSetup setup;
  return setup;
}

// The floor's one run: what any runner must do at least, with the runner's
// own set-up (the program by its full path: no PATH look-up).
void spawnAndWait(const std::string& path, const std::vector<std::string>& args, char** envp) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const NullIoSetup& setup = nullIoSetup();
  pid_t pid;
  int rc = ::posix_spawn(&pid, path.c_str(), &setup.fa, &setup.attr, argv.data(), envp);
  if (rc != 0) die("posix_spawn " + path + ": " + std::strerror(rc));
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// CPU time used so far by every thread of process `pid` (its children not
// included); 0 for this process.
int64_t cpuNs(pid_t pid) {
  clockid_t id = CLOCK_PROCESS_CPUTIME_ID;
  if (pid != 0 && ::clock_getcpuclockid(pid, &id) != 0) return 0;
  timespec ts;
  if (::clock_gettime(id, &ts) != 0) return 0;
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int64_t childNs(pid_t pid) {
  if (pid == 0) {
    rusage ru;
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return (int64_t{ru.ru_utime.tv_sec} + ru.ru_stime.tv_sec) * 1000000000 +
           (int64_t{ru.ru_utime.tv_usec} + ru.ru_stime.tv_usec) * 1000;
  }
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), {});
  size_t close = all.rfind(')');
  std::istringstream rest(all.substr(close + 2));
  std::string tok;
  std::vector<std::string> v;
  while (rest >> tok) v.push_back(tok);
  // Fields 16 and 17 (cutime, cstime) are v[13], v[14] counting from field 3.
  return (std::stoll(v[13]) + std::stoll(v[14])) * (1000000000 / ::sysconf(_SC_CLK_TCK));
}

}  // namespace

Record expectRecord(RecordPipe& pipe, HelperProcess* helper, const char* what) {
  Record r;
  if (!pipe.Read(&r, 10000)) {
    die(std::string("no run of the no-op was recorded within 10 s (") + what + "); is the process runner in place?" +
        (helper ? "\nhelper log:\n" + helper->Log() : ""));
  }
  return r;
}

namespace {

// Sends `msgs` (moves first, first+1, ...) to process `pid` with `send`, one
// after another, each once the previous one's run has written its record and
// ended; adds the time and latencies to *out. The loops below send nothing
// before their waitpid has returned; this does the same, so that no send waits
// for the end of the run before it.
void sendSequential(pid_t pid, const std::vector<std::string>& msgs,
                    const std::function<void(const std::string&)>& send, RecordPipe& pipe, HelperProcess* helper,
                    const char* what, int first, SeqResult* out, int* mismatches) {
  int64_t cpu = cpuNs(pid);
  int64_t child0 = childNs(pid);
  int64_t begin = nowNs();
  for (int i = 0; i < static_cast<int>(msgs.size()); ++i) {
    int64_t sent = nowNs();
    send(msgs[i]);
    Record r = expectRecord(pipe, helper, what);
    if (r.x != 0 || r.y != first + i) ++*mismatches;
    out->latencies.push_back(r.startNs - sent);
    awaitExit(r.pid);
  }
  out->totalNs += nowNs() - begin;
  out->childNs += childNs(pid) - child0;
  out->cpuNs += cpuNs(pid) - cpu;
}

}  // namespace

void helperSequential(WsClient& ws, RecordPipe& pipe, HelperProcess& helper, int first, int count, SeqResult* out,
                      int* mismatches) {
  std::vector<std::string> msgs;
  for (int i = first; i < first + count; ++i) msgs.push_back(moveMessage(0, i));
  auto send = [&](const std::string& m) {
    std::string err;
    if (!ws.SendText(m, &err)) die("send: " + err + "\nhelper log:\n" + helper.Log());
  };
  sendSequential(helper.pid(), msgs, send, pipe, &helper, "helper", first, out, mismatches);
}

void relaySequential(RelayProcess& relay, RecordPipe& pipe, int first, int count, SeqResult* out, int* mismatches) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) lines.push_back("0 " + std::to_string(i) + "\n");
  sendSequential(
      relay.pid(), lines, [&](const std::string& l) { relay.Send(l); }, pipe, nullptr, "relay", first, out, mismatches);
}

void setAffinity(pid_t pid, const cpu_set_t& cpus) {
  if (pid == 0) {
    if (::sched_setaffinity(0, sizeof cpus, &cpus) != 0) die(std::string("sched_setaffinity: ") + std::strerror(errno));
    return;
  }
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) die("opendir " + dir);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (::sched_setaffinity(std::atoi(e->d_name), sizeof cpus, &cpus) != 0) {
      die(std::string("sched_setaffinity: ") + std::strerror(errno));
    }
  }
  ::closedir(d);
}

namespace {

// Calls `run(i)` for moves first .. first+count-1, one after another in this
// process, each run ending before the next starts; checks each one's record
// and adds the time, the CPU of this process and its children, and the
// latencies from the call to the no-op's start to *out. Shared by the floor
// and the runner loop.
template <typename Run>
void loopSequential(Run&& run, RecordPipe& pipe, const char* what, int first, int count, SeqResult* out,
                    int* mismatches) {
  int64_t cpu = cpuNs(0);
  int64_t child0 = childNs(0);
  int64_t begin = nowNs();
  for (int i = 0; i < count; ++i) {
    int64_t t0 = nowNs();
    run(i);
    Record r = expectRecord(pipe, nullptr, what);
    if (r.x != 0 || r.y != first + i) ++*mismatches;
    out->latencies.push_back(r.startNs - t0);
  }
  out->totalNs += nowNs() - begin;
  out->childNs += childNs(0) - child0;
  out->cpuNs += cpuNs(0) - cpu;
}

}  // namespace

void floorSequential(const std::string& tool, Env& env, RecordPipe& pipe, int first, int count, SeqResult* out,
                     int* mismatches) {
  std::vector<std::vector<std::string>> args;
  for (int i = first; i < first + count; ++i) args.push_back(moveArgs(0, i));
  char** envp = env.get();
  loopSequential([&](int i) { spawnAndWait(tool, args[i], envp); }, pipe, "floor", first, count, out, mismatches);
}

void runnerSequential(orvanta::PosixRunner& runner, RecordPipe& pipe, int first, int count, SeqResult* out,
                      int* mismatches) {
  std::vector<std::vector<std::string>> args;
  for (int i = first; i < first + count; ++i) {
    std::vector<std::string> a = moveArgs(0, i);
    args.emplace_back(a.begin() + 1, a.end());
  }
  loopSequential([&](int i) { runner.Run("xdotool", args[i]); }, pipe, "runner loop", first, count, out, mismatches);
}

namespace {

// Reads `count` records; the nanoseconds until the last one arrived.
int64_t awaitRecords(RecordPipe& pipe, HelperProcess* helper, int64_t begin, int count) {
  for (int i = 0; i < count; ++i) expectRecord(pipe, helper, "concurrent");
  return nowNs() - begin;
}

}  // namespace

int64_t helperConcurrent(std::vector<WsClient>& sessions, RecordPipe& pipe, HelperProcess& helper, int n) {
  std::vector<std::vector<std::string>> msgs(sessions.size());
  for (size_t s = 0; s < sessions.size(); ++s) {
    for (int i = 0; i < n; ++i) msgs[s].push_back(moveMessage(static_cast<int>(s), i));
  }
  std::string err;
  int64_t begin = nowNs();
  // Every session's whole batch is queued at once; the helper takes each
  // session's messages one at a time, so this measures its throughput.
  for (int i = 0; i < n; ++i) {
    for (size_t s = 0; s < sessions.size(); ++s) {
      if (!sessions[s].SendText(msgs[s][i], &err)) die("send: " + err);
    }
  }
  return awaitRecords(pipe, &helper, begin, n * static_cast<int>(sessions.size()));
}

int64_t floorConcurrent(const std::string& tool, Env& env, RecordPipe& pipe, int loops, int n) {
  char** envp = env.get();
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int s = 0; s < loops; ++s) {
    threads.emplace_back([&, s] {
      std::vector<std::vector<std::string>> args;
      for (int i = 0; i < n; ++i) args.push_back(moveArgs(s, i));
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < n; ++i) spawnAndWait(tool, args[i], envp);
    });
  }
  int64_t begin = nowNs();
  go = true;
  int64_t t = awaitRecords(pipe, nullptr, begin, n * loops);
  for (auto& th : threads) th.join();
  return t;
}

}  // namespace bench
