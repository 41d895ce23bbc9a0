/*
 * Failures anywhere in the driver end in die(), which kills the pids listed in g_live, so code
 * that starts a process has to add its pid there under g_live_mu. The statistics take their
 * vectors by value and sort the copy, which leaves the caller's samples in their own order; an
 * empty list gives NAN or an empty string.
 */
#include "basics.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace bench {

std::mutex g_live_mu;
std::vector<pid_t> g_live;

int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "orvanta_bench: %s\n", what.c_str());
  {
    std::lock_guard<std::mutex> lock(g_live_mu);
    for (pid_t p : g_live) ::kill(p, SIGKILL);
  }
  // _Exit runs no destructors or exit handlers, so nothing is torn down under threads that are
  // still running.
  std::_Exit(1);
}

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
  // Nearest rank, for p above 0 and up to 1: with 360 samples and p = 0.99, ceil(356.4) - 1 is
  // index 356.
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return static_cast<double>(v[std::min(i, v.size() - 1)]);
}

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
  // The port stays 0, so the kernel picks a free one, which getsockname then reads back.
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
  // Closing before the test flushes the last bytes, so a late write error still shows in the
  // stream's state.
  out.close();
  if (!in || !out || ::chmod(to.c_str(), 0755) != 0) die("cannot copy " + from + " to " + to);
}

}  // namespace bench
