/*
 * Tests the status senders and the SystemMonitor without a network. A recording writer stands in
 * for the connection and keeps payloads and their times, so the tests can wait for a number of
 * messages instead of guessing how long they take. The StatsSender tests use short periods and
 * check content, failure handling, stopping and rhythm. The SystemMonitor tests call Report
 * directly and compare what the callbacks and the log received.
 */
#include "session/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/build_info.h"
#include "input/input_handler.h"
#include "input/test_support.h"
#include "tools/fake_runner.h"

namespace orvanta {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Records every payload with the time it was sent; can be made to fail or to
// take a while per send.
class RecordingWriter : public MessageWriter {
 public:
  void Send(std::string payload, SendDone done) override {
    // Sleeps before taking the mutex, so other threads can still read the record meanwhile; the
    // recorded time is therefore the end of the write.
    if (delay > milliseconds(0)) std::this_thread::sleep_for(delay);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      payloads_.push_back(payload);
      times_.push_back(Clock::now());
      changed_.notify_all();
    }
    // Runs on the sender's thread after the lock is released, so a callback may call back into
    // this writer. An empty string means success.
    if (done) done(fail ? "broken pipe" : "");
  }

  // The payloads once there are `count` of them; a test failure, with what
  // came, when they do not come within 20 seconds.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before waiting, so payloads that came earlier count too.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return payloads_.size() >= count; })) {
      ADD_FAILURE() << "waited for " << count << " payloads, got " << payloads_.size();
    }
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

  milliseconds delay{0};
  bool fail = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> payloads_;
  std::vector<Clock::time_point> times_;
};

TEST(Status, StatsSenderWritesCountersOnEachTick) {
  FakeRunner runner;  // nothing installed
  InputHandler input(runner);
  // Three different values, so that swapped counters would show up in the JSON.
  input.mouseCount = 7;
  input.keyCount = 2;
  input.errorCount = 1;
  auto writer = std::make_shared<RecordingWriter>();
  // Taken before the sender creates its ticker, so the first tick cannot come less than 25 ms
  // after it.
  auto start = Clock::now();
  StatsSender sender(writer, input, milliseconds(25));
  std::string err;
  ASSERT_TRUE(sender.Start(&err)) << err;
  auto first = writer->WaitFor(1);
  EXPECT_GE(Clock::now() - start, milliseconds(25));
  EXPECT_EQ("{\"errorCount\":1,\"keyCount\":2,\"mouseCount\":7,\"type\":\"input_stats\"}\n", first[0]);
  input.keyCount = 3;
  // The second payload may have been built before keyCount changed, so the third is checked.
  auto later = writer->WaitFor(3);
  EXPECT_EQ("{\"errorCount\":1,\"keyCount\":3,\"mouseCount\":7,\"type\":\"input_stats\"}\n", later[2]);
  sender.Stop();
  size_t after_stop = writer->Count();
  // Stop has joined the thread, so the count is final; 80 ms would hold three more ticks of 25 ms
  // if it were still running.
  std::this_thread::sleep_for(milliseconds(80));
  EXPECT_EQ(after_stop, writer->Count());
}

TEST(Status, StatsSenderKeepsTickingAfterFailedWrites) {
  FakeRunner runner;  // nothing installed
  InputHandler input(runner);
  auto writer = std::make_shared<RecordingWriter>();
  writer->fail = true;
  StatsSender sender(writer, input, milliseconds(10));
  std::string err;
  ASSERT_TRUE(sender.Start(&err));
  // Reaching three payloads shows that the loop went on after the first two errors.
  writer->WaitFor(3);
}

TEST(Status, StopBeforeFirstTickSendsNothing) {
  FakeRunner runner;  // nothing installed
  InputHandler input(runner);
  auto writer = std::make_shared<RecordingWriter>();
  {
    // With a 10 second period no tick falls within the test, and the destructor has to wake the
    // waiting thread rather than sit the period out.
    StatsSender sender(writer, input, std::chrono::seconds(10));
    std::string err;
    ASSERT_TRUE(sender.Start(&err));
  }  // the destructor stops and joins
  EXPECT_EQ(0u, writer->Count());
}

TEST(Status, SlowWritesCauseNoBurst) {
  FakeRunner runner;  // nothing installed
  InputHandler input(runner);
  auto writer = std::make_shared<RecordingWriter>();
  // Ticks lie at 30, 60, 90, 120 ms and so on. The write begun at 30 ends at 100, the ticks at 60
  // and 90 are dropped, and the next write runs from 120 to 190. Ends are thus about 90 ms apart;
  // a write started straight after the last would give about 70.
  writer->delay = milliseconds(70);  // each write outlasts two periods
  StatsSender sender(writer, input, milliseconds(30));
  std::string err;
  ASSERT_TRUE(sender.Start(&err));
  writer->WaitFor(4);
  sender.Stop();
  auto times = writer->Times();
  for (size_t i = 1; i < times.size(); ++i) {
    // Write i ends at least one write's duration after write i-1 ended, and
    // never right after it: the next one starts on a later tick.
    EXPECT_GE(times[i] - times[i - 1], writer->delay + milliseconds(1));
  }
}

TEST(Status, SendersWriteTheirMessages) {
  RecordingWriter writer;
  SendHello(writer, "");
  sendSystemEvent(writer, "lock", "screen <locked>");
  sendLocalActivity(writer);
  // This writer records within Send, so all three payloads are already there and the wait returns
  // at once.
  auto payloads = writer.WaitFor(3);
  EXPECT_EQ("{\"platform\":\"" + std::string(kOsName) + "-" + kArchName + "\",\"type\":\"hello\",\"version\":\"" +
                kHelperVersion + "\"}\n",
            payloads[0]);
  EXPECT_EQ("{\"event\":\"lock\",\"message\":\"screen \\u003clocked\\u003e\",\"type\":\"system\"}\n", payloads[1]);
  EXPECT_EQ("{\"type\":\"local_activity\"}\n", payloads[2]);
  writer.fail = true;
  SendHello(writer, "key");
  sendSystemEvent(writer, "e", "m");  // logs the failure; must not throw
  sendLocalActivity(writer);
}

TEST(SystemMonitor, EveryStartedSessionHearsEachEventUntilItStops) {
  using Lines = std::vector<std::string>;
  SystemMonitor monitor;
  monitor.SetWatching();
  LogCapture log;
  Lines first;
  Lines second;
  // Report calls back on this same thread, so the vectors need no lock.
  uint64_t a = monitor.Start([&](const std::string& e, const std::string& m) { first.push_back(e + " " + m); });
  uint64_t b = monitor.Start([&](const std::string& e, const std::string& m) { second.push_back(e + " " + m); });
  monitor.Report("screen_changed", "1024x768");
  monitor.Stop(b);  // the latest session ends: the older one still hears
  monitor.Report("sleep", "going to sleep");
  monitor.Stop(a);
  monitor.Report("resume", "resumed");
  EXPECT_EQ((Lines{"screen_changed 1024x768", "sleep going to sleep"}), first);
  EXPECT_EQ((Lines{"screen_changed 1024x768"}), second);
  // One line per Start; Report and Stop add none.
  EXPECT_EQ((Lines{"System monitor: watching screen size, session lock and sleep",
                   "System monitor: watching screen size, session lock and sleep"}),
            log.Messages());
}

TEST(SystemMonitor, WithoutWatchingLogsTheStubLineAndNeverCalls) {
  SystemMonitor monitor;
  LogCapture log;
  int calls = 0;
  // The callback is dropped, yet the id is still valid to pass to Stop.
  uint64_t id = monitor.Start([&](const std::string&, const std::string&) { ++calls; });
  monitor.Report("sleep", "going to sleep");
  monitor.Stop(id);
  EXPECT_EQ(0, calls);
  EXPECT_EQ((std::vector<std::string>{"System monitor: no platform-specific events to monitor"}), log.Messages());
}

}  // namespace
}  // namespace orvanta
