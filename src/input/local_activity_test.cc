/*
 * Checks the timing of activity notices with made-up time points, so that no test has to sleep.
 * One test drives the rate limit alone; the others go through the subscriber list, where limits
 * must stay separate and a callback may change the list during a report.
 */
#include "input/local_activity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta {
namespace {

using std::chrono::milliseconds;
using Clock = ActivityRateLimit::Clock;

TEST(ActivityRateLimit, FirstAtOnceThenOncePerPeriod) {
  // Times of activity (ms after the start) and whether each is sent.
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> events;
  };
  // In the third case 1100 is sent, so 2099, 999 ms later, is refused and 2100 passes.
  const Case cases[] = {
      {"first at once", {{0, true}}},
      {"burst", {{0, true}, {1, false}, {500, false}, {999, false}, {1000, true}, {1001, false}}},
      {"period counts from the last sent, not the last seen",
       {{0, true}, {900, false}, {1100, true}, {1900, false}, {2099, false}, {2100, true}}},
      {"a pause sends again at once", {{0, true}, {5000, true}, {5001, false}}},
      {"same instant twice", {{7, true}, {7, false}}},
  };
  for (const Case& c : cases) {
    ActivityRateLimit limit(milliseconds(1000));
    const Clock::time_point start{};
    for (auto [at, sent] : c.events) {
      EXPECT_EQ(sent, limit.Allow(start + milliseconds(at))) << c.name << " at " << at;
    }
  }
}

TEST(LocalActivitySubscribers, EachSessionHasItsOwnLimitAndRemovesOnlyItself) {
  LocalActivitySubscribers subscribers(milliseconds(1000));
  std::vector<std::string> calls;
  const Clock::time_point t0{};
  uint64_t a = subscribers.Add([&] { calls.push_back("a"); });
  subscribers.Report(t0);
  // b's period starts at its own first notice, at 500 ms, so at 1000 ms it has waited only half of
  // it.
  uint64_t b = subscribers.Add([&] { calls.push_back("b"); });
  uint64_t placeholder = subscribers.Add(nullptr);
  subscribers.Report(t0 + milliseconds(500));   // a is limited, b is new
  subscribers.Report(t0 + milliseconds(1000));  // a again, b still limited
  subscribers.Remove(a);
  subscribers.Report(t0 + milliseconds(2000));  // only b
  subscribers.Remove(b);
  subscribers.Remove(placeholder);
  subscribers.Remove(99);  // unknown: nothing happens
  subscribers.Report(t0 + milliseconds(3000));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "a", "b"}), calls);
  EXPECT_NE(a, b);
}

TEST(LocalActivitySubscribers, CallbackMayRemoveItselfWithoutDeadlock) {
  LocalActivitySubscribers subscribers;
  int calls = 0;
  // Captured by reference, because the id is known only once Add has returned.
  uint64_t id = 0;
  id = subscribers.Add([&] {
    ++calls;
    subscribers.Remove(id);
  });
  subscribers.Report(Clock::time_point{});
  // Far beyond the default period, so the rate limit cannot be what keeps the count at 1.
  subscribers.Report(Clock::time_point{} + std::chrono::hours(1));
  EXPECT_EQ(1, calls);
}

}  // namespace
}  // namespace orvanta
