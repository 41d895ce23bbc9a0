// One helper process under measurement, and what /proc says of a process.
// A HelperProcess is owned by one thread; its log reader is a thread of its
// own, and Log() and the waits take its lock.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basics.h"

namespace bench {

std::string procStatusField(pid_t pid, const char* field);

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
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return readyNs_ != 0 || eof_; }) || readyNs_ == 0) {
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

}  // namespace bench
