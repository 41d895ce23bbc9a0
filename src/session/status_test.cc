#include "session/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "input/input_handler.h"

namespace orvanta {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class NoRunner : public CommandRunner {
 public:
  bool Find(const std::string&) override { return false; }
  bool Run(const std::string&, const std::vector<std::string>&, milliseconds) override {
    return false;
  }
  bool Capture(const std::string&, const std::vector<std::string>&, std::string*,
               milliseconds) override {
    return false;
  }
};

// Records every payload with the time it was sent; can be made to fail or to
// take a while per send.
class RecordingWriter : public MessageWriter {
 public:
  void Send(std::string payload, SendDone done) override {
    if (delay_ > milliseconds(0)) std::this_thread::sleep_for(delay_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      payloads_.push_back(payload);
      times_.push_back(Clock::now());
      changed_.notify_all();
    }
    if (done) done(fail_ ? "broken pipe" : "");
  }

  // Waits until `count` payloads were sent.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return payloads_.size() >= count; });
    return payloads_;
  }
  std::vector<Clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_.size();
  }

  milliseconds delay_{0};
  bool fail_ = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> payloads_;
  std::vector<Clock::time_point> times_;
};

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

TEST(Status, StatsSenderWritesCountersOnEachTick) {
  NoRunner runner;
  InputHandler input(runner);
  input.mouseCount = 7;
  input.keyCount = 2;
  input.errorCount = 1;
  auto writer = std::make_shared<RecordingWriter>();
  auto start = Clock::now();
  StatsSender sender(writer, input, milliseconds(25));
  std::string err;
  ASSERT_TRUE(sender.Start(&err)) << err;
  auto first = writer->WaitFor(1);
  EXPECT_GE(Clock::now() - start, milliseconds(25));
  EXPECT_EQ("{\"errorCount\":1,\"keyCount\":2,\"mouseCount\":7,\"type\":\"input_stats\"}\n",
            first[0]);
  input.keyCount = 3;
  auto later = writer->WaitFor(3);
  EXPECT_EQ("{\"errorCount\":1,\"keyCount\":3,\"mouseCount\":7,\"type\":\"input_stats\"}\n",
            later[2]);
  sender.Stop();
  size_t after_stop = writer->Count();
  std::this_thread::sleep_for(milliseconds(80));
  EXPECT_EQ(after_stop, writer->Count());
}

TEST(Status, StatsSenderKeepsTickingAfterFailedWrites) {
  NoRunner runner;
  InputHandler input(runner);
  auto writer = std::make_shared<RecordingWriter>();
  writer->fail_ = true;
  StatsSender sender(writer, input, milliseconds(10));
  std::string err;
  ASSERT_TRUE(sender.Start(&err));
  writer->WaitFor(3);
}

TEST(Status, StopBeforeFirstTickSendsNothing) {
  NoRunner runner;
  InputHandler input(runner);
  auto writer = std::make_shared<RecordingWriter>();
  {
    StatsSender sender(writer, input, std::chrono::seconds(10));
    std::string err;
    ASSERT_TRUE(sender.Start(&err));
  }  // the destructor stops and joins
  EXPECT_EQ(0u, writer->Count());
}

TEST(Status, SlowWritesCauseNoBurst) {
  NoRunner runner;
  InputHandler input(runner);
  auto writer = std::make_shared<RecordingWriter>();
  writer->delay_ = milliseconds(70);  // each write outlasts two periods
  StatsSender sender(writer, input, milliseconds(30));
  std::string err;
  ASSERT_TRUE(sender.Start(&err));
  writer->WaitFor(4);
  sender.Stop();
  auto times = writer->Times();
  for (size_t i = 1; i < times.size(); ++i) {
    // Write i ends at least one write's duration after write i-1 ended, and
    // never right after it: the next one starts on a later tick.
    EXPECT_GE(times[i] - times[i - 1], writer->delay_ + milliseconds(1));
  }
}

TEST(Status, SendersWriteTheirMessages) {
  RecordingWriter writer;
  sendHello(writer, "");
  sendSystemEvent(writer, "lock", "screen <locked>");
  sendLocalActivity(writer);
  auto payloads = writer.WaitFor(3);
  EXPECT_EQ("{\"platform\":\"linux-amd64\",\"type\":\"hello\",\"version\":\"1.0\"}\n", payloads[0]);
  EXPECT_EQ("{\"event\":\"lock\",\"message\":\"screen \\u003clocked\\u003e\",\"type\":\"system\"}\n",
            payloads[1]);
  EXPECT_EQ("{\"type\":\"local_activity\"}\n", payloads[2]);
  writer.fail_ = true;
  sendHello(writer, "key");
  sendSystemEvent(writer, "e", "m");  // logs the failure; must not throw
  sendLocalActivity(writer);
}

}  // namespace
}  // namespace orvanta
