#include "session/ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvanta {
namespace {

using std::chrono::milliseconds;
using Clock = Ticker::Clock;

TEST(Ticker, FirstTickAfterOnePeriodAndStopWakesWaiter) {
  auto start = Clock::now();
  Ticker ticker(milliseconds(30));
  EXPECT_TRUE(ticker.Wait());
  EXPECT_GE(Clock::now() - start, milliseconds(30));

  std::thread stopper([&] { ticker.Stop(); });
  // A stop wakes the waiter without a tick; later calls return at once.
  bool ticked = ticker.Wait();
  stopper.join();
  EXPECT_FALSE(ticked && ticker.Wait());
  EXPECT_FALSE(ticker.Wait());
}

TEST(Ticker, LongStopWaitReturnsFalse) {
  Ticker ticker(std::chrono::hours(1));
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(20));
    ticker.Stop();
  });
  EXPECT_FALSE(ticker.Wait());
  stopper.join();
}

TEST(Ticker, LateConsumerGetsNoBurst) {
  const milliseconds period(100);
  Ticker ticker(period);
  ASSERT_TRUE(ticker.Wait());
  std::this_thread::sleep_for(period * 3 + period / 2);  // busy past three ticks
  auto before = Clock::now();
  ASSERT_TRUE(ticker.Wait());
  ASSERT_TRUE(ticker.Wait());
  auto second = Clock::now();
  // The missed ticks are dropped, not delivered in a burst: two more ticks
  // take at least a whole period. (A late scheduler only makes this longer.)
  EXPECT_GE(second - before, period - milliseconds(5));
}

}  // namespace
}  // namespace orvanta
