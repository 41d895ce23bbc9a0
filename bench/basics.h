// What every part of the benchmark driver uses: the monotonic clock, dying
// with every started helper killed, progress on standard error, the figures
// of a list of samples, a free port, a copied executable and an environment
// block for posix_spawn. Any thread may call these; g_live is guarded by
// g_live_mu.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

// Helpers still running; die() ends them so none outlives the driver.
extern std::mutex g_live_mu;
extern std::vector<pid_t> g_live;

int64_t nowNs();

[[noreturn]] void die(const std::string& what);

void progress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

double percentile(std::vector<int64_t> v, double p);

// "min to max" of per-round figures, for the spread beside a median.
std::string spread(std::vector<double> v);

double median(std::vector<double> v);

int freePort();

void copyExecutable(const std::string& from, const std::string& to);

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

}  // namespace bench
