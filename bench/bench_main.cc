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
#include <fcntl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <iterator>
#include <thread>
#include <vector>

#include "tools/posix_runner.h"
#include "ws_client.h"

extern char** environ;

namespace bench {
namespace {

// ---------------------------------------------------------------- basics

int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Helpers still running; die() ends them so none outlives the driver.
std::mutex g_live_mu;
std::vector<pid_t> g_live;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "orvanta_bench: %s\n", what.c_str());
  {
    std::lock_guard<std::mutex> lock(g_live_mu);
    for (pid_t p : g_live) ::kill(p, SIGKILL);
  }
  std::_Exit(1);
}

void progress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void progress(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

double percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return static_cast<double>(v[std::min(i, v.size() - 1)]);
}

// "min to max" of per-round figures, for the spread beside a median.
std::string spread(std::vector<double> v) {
  if (v.empty()) return "";
  std::sort(v.begin(), v.end());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f to %.3f", v.front(), v.back());
  return buf;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind: no free port");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void copyExecutable(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  if (!in || !out || ::chmod(to.c_str(), 0755) != 0) die("cannot copy " + from + " to " + to);
}

// An environment block for posix_spawn.
struct Env {
  std::vector<std::string> vars;
  std::vector<char*> ptrs;
  char** get() {
    ptrs.clear();
    for (auto& v : vars) ptrs.push_back(v.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

// ---------------------------------------------------------------- records

struct Record {
  int64_t startNs;
  int64_t endNs;  // just before the no-op exits
  int64_t x;
  int64_t y;
  int64_t pid;
};

// Waits until process `pid` (not our child) has ended, through a pidfd.
void awaitExit(int64_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return;  // already gone
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// The FIFO the no-op writes its records to. Opened read-write so that the
// no-op's non-blocking open always finds a reader and reads never see EOF.
class RecordPipe {
 public:
  explicit RecordPipe(const std::string& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) die("mkfifo " + path + ": " + std::strerror(errno));
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) die("open " + path + ": " + std::strerror(errno));
    ::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }
  ~RecordPipe() { ::close(fd_); }
  const std::string& path() const { return path_; }

  // False when no record arrives within timeout_ms.
  bool Read(Record* r, int timeout_ms) {
    char* p = reinterpret_cast<char*>(r);
    size_t done = 0;
    while (done < sizeof *r) {
      pollfd pfd{fd_, POLLIN, 0};
      int n = ::poll(&pfd, 1, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      ssize_t got = ::read(fd_, p + done, sizeof *r - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  // Throws away whatever is waiting.
  void Drain() {
    Record r;
    while (Read(&r, 0)) {
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// ---------------------------------------------------------------- the helper

std::string procStatusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      std::istringstream s(line.substr(n + 1));
      std::string v;
      s >> v;
      return v;
    }
  }
  return "";
}

// One helper process whose standard error a thread of ours reads line by line,
// noting when "Waiting for browser connection..." arrives.
class HelperProcess {
 public:
  HelperProcess(const std::string& binary, int port, Env env, const std::vector<std::string>& extra = {})
      : port_(port), env_(std::move(env)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe2");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<std::string> args = {binary, "--port=" + std::to_string(port), "--auto-exit=false"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    startNs_ = nowNs();
    int rc = ::posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), env_.get());
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) die("cannot start " + binary + ": " + std::strerror(rc));
    {
      std::lock_guard<std::mutex> lock(g_live_mu);
      g_live.push_back(pid_);
    }
    readFd_ = fds[0];
    reader_ = std::thread([this] { readLog(); });
    if (std::getenv("ORVANTA_BENCH_VERBOSE")) std::fprintf(stderr, "helper pid %d\n", static_cast<int>(pid_));
  }

  ~HelperProcess() {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    {
      std::lock_guard<std::mutex> lock(g_live_mu);
      g_live.erase(std::remove(g_live.begin(), g_live.end(), pid_), g_live.end());
    }
    reader_.join();
    ::close(readFd_);
  }

  // Nanoseconds from just before the spawn to the ready line; dies on timeout.
  int64_t WaitReady() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return readyNs_ != 0 || eof_; }) ||
        readyNs_ == 0) {
      die("the helper did not log \"Waiting for browser connection...\"; its log:\n" + log_);
    }
    return readyNs_ - startNs_;
  }

  // Nanoseconds from just before the spawn until the helper accepts a
  // connection. The ready line comes just before the socket listens, so
  // from there a refused connect is tried again every 20 us (a resolution
  // of some tens of microseconds on a start-up of milliseconds).
  int64_t WaitListening() {
    WaitReady();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int64_t giveUp = nowNs() + 20'000'000'000;
    for (;;) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) die("socket");
      int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      int64_t at = nowNs();
      ::close(fd);
      if (rc == 0) return at - startNs_;
      if (at > giveUp) die("the helper never listened; its log:\n" + Log());
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

 private:
  void readLog() {
    std::string pending;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(readFd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      int64_t at = nowNs();
      std::lock_guard<std::mutex> lock(mu_);
      if (n <= 0) {
        eof_ = true;
        cv_.notify_all();
        return;
      }
      log_.append(buf, static_cast<size_t>(n));
      if (log_.size() > (1 << 20)) log_.erase(0, log_.size() - (1 << 19));
      if (readyNs_ == 0 && log_.find("Waiting for browser connection...") != std::string::npos) {
        readyNs_ = at;
        cv_.notify_all();
      }
    }
  }

  pid_t pid_ = -1;
  int port_;
  Env env_;
  int readFd_ = -1;
  int64_t startNs_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string log_;
  int64_t readyNs_ = 0;
  bool eof_ = false;
};

// ---------------------------------------------------------------- workload

// Opens a session and reads its hello. The helper logs its ready line just
// before it listens, so a refused connection is tried again for a while.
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

// Session `sid` moves to pixel column sid, row seq on the 1920x1080 screen the
// helper falls back to (or the fake xdpyinfo reports), so each record names
// the session and message that caused it. The +0.5 keeps truncation exact.
std::string moveMessage(int sid, int seq) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"type\":\"mouse\",\"action\":\"move\",\"x\":%.17g,\"y\":%.17g}",
                (sid + 0.5) / 1920.0, (seq + 0.5) / 1080.0);
  return buf;
}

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

// Moves per turn when the helper and the floor take turns within a round.
constexpr int kBlock = 100;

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

struct SeqResult {
  int64_t childNs = 0;
  int64_t totalNs = 0;
  int64_t cpuNs = 0;  // in the process that reads the message or runs the loop
  std::vector<int64_t> latencies;  // send (or spawn) to the no-op's start
};

Record expectRecord(RecordPipe& pipe, HelperProcess* helper, const char* what) {
  Record r;
  if (!pipe.Read(&r, 10000)) {
    die(std::string("no run of the no-op was recorded within 10 s (") + what +
        "); is the process runner in place?" + (helper ? "\nhelper log:\n" + helper->Log() : ""));
  }
  return r;
}

// Sends `msgs` (moves first, first+1, ...) to process `pid` with `send`, one
// after another, each once the previous one's run has written its record and
// ended; adds the time and latencies to *out. The loops below send nothing
// before their waitpid has returned; this does the same, so that no send waits
// for the end of the run before it.
void sendSequential(pid_t pid, const std::vector<std::string>& msgs,
                    const std::function<void(const std::string&)>& send, RecordPipe& pipe,
                    HelperProcess* helper, const char* what, int first, SeqResult* out, int* mismatches) {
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

// The helper: one WebSocket message per move.
void helperSequential(WsClient& ws, RecordPipe& pipe, HelperProcess& helper, int first, int count,
                      SeqResult* out, int* mismatches) {
  std::vector<std::string> msgs;
  for (int i = first; i < first + count; ++i) msgs.push_back(moveMessage(0, i));
  auto send = [&](const std::string& m) {
    std::string err;
    if (!ws.SendText(m, &err)) die("send: " + err + "\nhelper log:\n" + helper.Log());
  };
  sendSequential(helper.pid(), msgs, send, pipe, &helper, "helper", first, out, mismatches);
}

// The relay floor: relay_tool, started with the floor's environment, connected
// to this driver over loopback TCP; it runs the no-op as the floor loop does
// for each line it reads.
class RelayProcess {
 public:
  RelayProcess(const std::string& binary, const std::string& noop, Env env) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      die(std::string("relay listener: ") + std::strerror(errno));
    }
    std::vector<std::string> args = {binary, std::to_string(ntohs(addr.sin_port)), noop};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), env.get());
    if (rc != 0) die("cannot start " + binary + ": " + std::strerror(rc));
    {
      std::lock_guard<std::mutex> lock(g_live_mu);
      g_live.push_back(pid_);
    }
    fd_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd_ < 0) die(std::string("relay accept: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RelayProcess() {
    ::close(fd_);  // the relay ends at end of input
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid() const { return pid_; }
  void Send(const std::string& line) {
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      die(std::string("relay send: ") + std::strerror(errno));
    }
  }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
};

// Sends moves to the relay exactly as helperSequential sends them to the
// helper.
void relaySequential(RelayProcess& relay, RecordPipe& pipe, int first, int count, SeqResult* out,
                     int* mismatches) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) lines.push_back("0 " + std::to_string(i) + "\n");
  sendSequential(relay.pid(), lines, [&](const std::string& l) { relay.Send(l); }, pipe, nullptr, "relay",
                 first, out, mismatches);
}

// Sets the CPUs of every thread of process `pid` (0: the calling thread).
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

// The floor: the same runs from a plain posix_spawn + waitpid loop.
void floorSequential(const std::string& tool, Env& env, RecordPipe& pipe, int first, int count,
                     SeqResult* out, int* mismatches) {
  std::vector<std::vector<std::string>> args;
  for (int i = first; i < first + count; ++i) args.push_back(moveArgs(0, i));
  char** envp = env.get();
  loopSequential([&](int i) { spawnAndWait(tool, args[i], envp); }, pipe, "floor", first, count, out,
                 mismatches);
}

// The helper's own runner in a plain loop: what the helper costs without its
// session layer (WebSocket, decoding, dispatch).
void runnerSequential(orvanta::PosixRunner& runner, RecordPipe& pipe, int first, int count, SeqResult* out,
                      int* mismatches) {
  std::vector<std::vector<std::string>> args;
  for (int i = first; i < first + count; ++i) {
    std::vector<std::string> a = moveArgs(0, i);
    args.emplace_back(a.begin() + 1, a.end());
  }
  loopSequential([&](int i) { runner.Run("xdotool", args[i]); }, pipe, "runner loop", first, count, out,
                 mismatches);
}

// Reads `count` records; the nanoseconds until the last one arrived.
int64_t awaitRecords(RecordPipe& pipe, HelperProcess* helper, int64_t begin, int count) {
  for (int i = 0; i < count; ++i) expectRecord(pipe, helper, "concurrent");
  return nowNs() - begin;
}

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

// ---------------------------------------------------------------- report

struct Row {
  Row(std::string what_, std::string helper_, std::string runner_, std::string floor_,
      std::string target_, std::string verdict_, std::string relay_ = "")
      : what(std::move(what_)), helper(std::move(helper_)), runner(std::move(runner_)),
        floor(std::move(floor_)), target(std::move(target_)), verdict(std::move(verdict_)),
        relay(std::move(relay_)) {}
  std::string what, helper, runner, floor, target, verdict;
  std::string relay;  // printed between the runner loop and the floor
};

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string kib(const std::string& v) {
  if (v.empty()) return "?";
  return fmt("%.2f MiB", std::atof(v.c_str()) / 1024.0);
}

std::string machineLine() {
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::ifstream mi("/proc/meminfo");
  std::string line, mem = "?";
  while (std::getline(mi, line)) {
    if (line.compare(0, 9, "MemTotal:") == 0) {
      mem = fmt("%.1f GiB", std::atof(line.c_str() + 9) / 1024.0 / 1024.0);
      break;
    }
  }
  std::ifstream ci("/proc/cpuinfo");
  std::string model = "?";
  while (std::getline(ci, line)) {
    if (line.compare(0, 10, "model name") == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname u{};
  ::uname(&u);
  time_t t = ::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&t));
  std::string group;
  std::ifstream ag("/proc/self/autogroup");
  std::getline(ag, group);  // "/autogroup-N nice K"
  size_t at = group.find("nice ");
  std::string priority = "nice " + std::to_string(::getpriority(PRIO_PROCESS, 0));
  if (at != std::string::npos) priority += ", scheduling group " + group.substr(at);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  return std::string("Machine: ") + std::to_string(cores) + " cores (" + model + "), " + mem +
         " memory, Linux " + u.release + ". Date: " + date + ". Load average at the end: " +
         fmt("%.1f", load[0]) + ". Driver, helper and floor ran at " + priority + ".";
}

struct Options {
  std::string helper, tool;
  std::string relay;  // relay_tool: beside this program unless given
  int n = 2000;
  int nc = 500;
  int startupRuns = 15;
  int rounds = 9;
  std::string display;  // an X display (Xvfb) for the rows with real probes and --in-process
  std::string only;  // comma-separated parts to run; empty: all
  bool wants(const char* part) const {
    if (only.empty()) return true;
    return ("," + only + ",").find(std::string(",") + part + ",") != std::string::npos;
  }
};

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--helper") o.helper = value();
    else if (a == "--tool") o.tool = value();
    else if (a == "--n") o.n = std::atoi(value().c_str());
    else if (a == "--nc") o.nc = std::atoi(value().c_str());
    else if (a == "--startup-runs") o.startupRuns = std::atoi(value().c_str());
    else if (a == "--rounds") o.rounds = std::atoi(value().c_str());
    else if (a == "--only") o.only = value();
    else if (a == "--display") o.display = value();
    else if (a == "--relay") o.relay = value();
    else die("unknown argument " + a);
  }
  if (o.helper.empty() || o.tool.empty()) die("usage: orvanta_bench --helper PATH --tool PATH [--n N] [--nc N]");
  if (o.relay.empty()) {
    char self[4096];
    ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) die("cannot find relay_tool; pass --relay PATH");
    std::string dir(self, static_cast<size_t>(len));
    o.relay = dir.substr(0, dir.rfind('/')) + "/relay_tool";
  }
  if (o.n < 1 || o.nc < 1 || o.startupRuns < 1 || o.rounds < 1) die("counts must be positive");
  return o;
}

// ---------------------------------------------------------------- parts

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

constexpr double kNsPerMs = 1e6;

std::string verdict(bool ok) { return ok ? "met" : "**missed**"; }

// Exec to the ready line, no tools vs fake probes, in turns; on a display,
// also with the real probes and with --in-process.
void startupPart(Bench& b) {
  const Options& opt = b.opt;
  progress("start-up: %d runs each", opt.startupRuns);
  std::vector<double> upBare, upProbes;
  for (int i = 0; i < opt.startupRuns; ++i) {
    {
      HelperProcess h(opt.helper, freePort(), b.MakeEnv(b.emptyDir, false));
      upBare.push_back(static_cast<double>(h.WaitListening()));
    }
    {
      HelperProcess h(opt.helper, freePort(), b.MakeEnv(b.probeDir, false));
      upProbes.push_back(static_cast<double>(h.WaitListening()));
    }
  }
  double upB = median(upBare) / kNsPerMs, upP = median(upProbes) / kNsPerMs;
  std::string k = std::to_string(opt.startupRuns);
  b.rows.push_back({"start-up, exec to a listening socket, no tools on PATH: no backend (median of " + k + ")",
                    fmt("%.2f ms", upB), "", "", "", ""});
  b.rows.push_back({"start-up, exec to a listening socket, working backend: fake probes and xdotool "
                    "answering at once (median of " + k + ")",
                    fmt("%.2f ms", upP), "", "", "<= 20 ms", verdict(upP <= 20.0)});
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
  b.rows.push_back({"start-up, exec to a listening socket, on Xvfb with the real probes and xdotool (median of " +
                        k + ")",
                    fmt("%.2f ms", x), "", "", "<= 20 ms", verdict(x <= 20.0)});
  b.rows.push_back({"start-up, exec to a listening socket, on Xvfb, --in-process (median of " + k + ")",
                    fmt("%.2f ms", in), "", "", "<= 20 ms", verdict(in <= 20.0)});
}

// --in-process on Xvfb: the moves go to the X server, not to runs, so there
// is no record to wait for; the helper is given 300 ms to finish.
void inProcessMemory(Bench& b) {
  HelperProcess x(b.opt.helper, freePort(), b.MakeXEnv(), {"--in-process"});
  x.WaitReady();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string xIdle = procStatusField(x.pid(), "VmRSS"), xIdleHwm = procStatusField(x.pid(), "VmHWM");
  std::vector<WsClient> xs(8);
  for (auto& s : xs) openSession(s, x);
  std::string err;
  for (int i = 0; i < 100; ++i) {
    for (size_t s = 0; s < xs.size(); ++s) {
      if (!xs[s].SendText(moveMessage(static_cast<int>(s), i), &err)) die("send: " + err);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string xBusy = procStatusField(x.pid(), "VmRSS"), xBusyHwm = procStatusField(x.pid(), "VmHWM");
  std::string xThreads = procStatusField(x.pid(), "Threads");
  for (auto& s : xs) s.Close();
  double xIdleMiB = std::atof(xIdle.c_str()) / 1024.0, xBusyMiB = std::atof(xBusy.c_str()) / 1024.0;
  b.rows.push_back({"RSS idle after start-up, --in-process on Xvfb: VmRSS / VmHWM", kib(xIdle) + " / " + kib(xIdleHwm),
                    "", "", "<= 4 MiB", verdict(xIdleMiB <= 4.0)});
  b.rows.push_back({"RSS with 8 sessions open, 100 moves each, --in-process on Xvfb: VmRSS / VmHWM (" + xThreads +
                        " threads)",
                    kib(xBusy) + " / " + kib(xBusyHwm), "", "", "<= 6 MiB", verdict(xBusyMiB <= 6.0)});
}

// A fresh helper idle, then with 8 sessions of 100 moves each; on a display,
// the same with --in-process.
void memoryPart(Bench& b) {
  progress("memory: idle, then 8 sessions x 100 moves");
  HelperProcess h(b.opt.helper, freePort(), b.MakeEnv(b.toolDir, true));
  h.WaitReady();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string idleRss = procStatusField(h.pid(), "VmRSS");
  std::string idleHwm = procStatusField(h.pid(), "VmHWM");
  b.pipe.Drain();
  std::vector<WsClient> sessions(8);
  for (auto& s : sessions) openSession(s, h);
  helperConcurrent(sessions, b.pipe, h, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string busyRss = procStatusField(h.pid(), "VmRSS");
  std::string busyHwm = procStatusField(h.pid(), "VmHWM");
  std::string threads = procStatusField(h.pid(), "Threads");
  for (auto& s : sessions) s.Close();
  double idleMiB = std::atof(idleRss.c_str()) / 1024.0, busyMiB = std::atof(busyRss.c_str()) / 1024.0;
  b.rows.push_back({"RSS idle after start-up: VmRSS / VmHWM", kib(idleRss) + " / " + kib(idleHwm), "", "",
                    "<= 4 MiB", verdict(idleMiB <= 4.0)});
  b.rows.push_back({"RSS with 8 sessions open, 100 moves each: VmRSS / VmHWM (" + threads + " threads)",
                    kib(busyRss) + " / " + kib(busyHwm), "", "", "<= 6 MiB", verdict(busyMiB <= 6.0)});
  // This helper stays up while the --in-process one is measured.
  if (!b.opt.display.empty()) inProcessMemory(b);
}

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
    row(ratioWhat, [](const Column& c) { return fmt("%.3f", median(c.ratio)); }, "<= 1.03", verdict(ratio <= 1.03));
  } else {
    row(ratioWhat, [](const Column& c) { return fmt("%.3f", median(c.ratio)); });
  }
  b.rows.emplace_back("time ratio helper / relay floor, " + where + " (median of " + rounds + " rounds)",
                      fmt("%.3f", median(helperToRelay)), "", "", "", "", "1");
  double helperCpu = median(col[kHelper].cpu), floorCpu = median(col[kFloor].cpu);
  auto cpuRow = [](const Column& c) { return fmt("%.0f us", median(c.cpu)); };
  std::string cpuWhat = "CPU time per event in the process that reads the message or runs the loop "
                        "(children not counted), " + where;
  if (!oneCpu) {
    row(cpuWhat, cpuRow, fmt("<= floor + 30 us (%.0f us)", floorCpu + 30), verdict(helperCpu <= floorCpu + 30));
  } else {
    row(cpuWhat, cpuRow);
  }
  {
    double cc = median(col[kCoalesce].cpu), cr = cc / helperCpu;
    std::string figure = fmt("%.0f us", cc) + fmt(" (%.2f of the default)", cr);
    std::string what = "CPU time per event, --coalesce-moves with nothing to coalesce (moves one after "
                       "another), " + where;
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
  row("latency to the no-op's start p99, " + where, [&](const Column& c) { return p(c.latency, 0.99); },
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

// The sequential and concurrent parts, on the same two helpers.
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

// Move lag: one session streams moves at 120 Hz for 3 s to a helper whose
// tool takes 10 ms a run. Every move's lag is from its send to the end of the
// run that made it or a later move (with --coalesce-moves a move may be
// replaced by a newer one); p50, p99 and the worst of all of them.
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
    b.pipe.Drain();
    WsClient ws;
    openSession(ws, h);
    std::string err;
    std::vector<int64_t> sent(kMoves);
    int64_t begin = nowNs();
    for (int i = 0; i < kMoves; ++i) {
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
      b.rows.push_back({what, figure, "", "", fmt("worst <= 2 runs (%.1f ms)", 2 * cycleMs),
                        verdict(worst <= 2 * cycleMs)});
    }
  }
}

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
