// Timing one in-process operation repeated: its microseconds per run as
// p50, p99 and worst, one printed line per operation. For the benchmarks
// that drive an injector directly; one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// The `q` quantile (0 to 1) of `v`, nearest rank below.
inline double At(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

inline void Report(const char* name, const std::vector<double>& us) {
  std::printf("%-26s n=%-6zu p50 %9.1f us   p99 %9.1f us   max %9.1f us\n", name, us.size(), At(us, 0.5), At(us, 0.99),
              At(us, 1.0));
}

// Runs `op(i)` for i = 0 .. n-1, timing each run, and reports them; `op`
// answers whether the run succeeded, and failures are counted after.
inline void TimeOp(const char* name, int n, const std::function<bool(int)>& op) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!op(i)) ++failed;
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  Report(name, us);
  if (failed) std::printf("  (%d failed)\n", failed);
}

}  // namespace bench
