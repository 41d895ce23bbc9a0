#include "session/read_ahead_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

QueuedMessage Message(const std::string& type, const std::string& action = "",
                      size_t bytes = 10) {
  QueuedMessage m;
  m.decoded = true;
  m.message.Type = type;
  m.message.Action = action;
  ClassifyMessage(m.message);
  m.payloadBytes = bytes;
  return m;
}

QueuedMessage Move(double x) {
  QueuedMessage m = Message("mouse", "move");
  m.message.X = x;
  return m;
}

TEST(ReadAheadQueue, OneAtATimeReadsNextOnlyAfterHandlingEnds) {
  ReadAheadQueue q(ReadAheadQueue::Policy::kOneAtATime);
  int resumed = 0;
  q.SetResume([&] { ++resumed; });
  EXPECT_FALSE(q.Push(Message("control", "a")));  // the reader waits
  QueuedMessage m;
  std::string failure;
  ASSERT_TRUE(q.Next(&m, &failure));
  EXPECT_EQ("a", m.message.Action);
  EXPECT_EQ(0, resumed);  // still handling
  q.Done();
  EXPECT_EQ(1, resumed);
  q.Done();  // nothing owed: no second resume
  EXPECT_EQ(1, resumed);
}

TEST(ReadAheadQueue, CoalescingReadsAheadWhileThereIsRoomAndSkipsStaleMoves) {
  // Room for one more 2 MiB message while at most 2 MiB of the 4 MiB are used.
  ReadAheadQueue q(ReadAheadQueue::Policy::kCoalesceMoves, 2 << 20);
  int resumed = 0;
  q.SetResume([&] { ++resumed; });
  QueuedMessage big = Message("control", "big", (1 << 20) + 1);
  EXPECT_TRUE(q.Push(Move(1)));
  EXPECT_TRUE(q.Push(Move(2)));
  EXPECT_TRUE(q.Push(big));
  EXPECT_FALSE(q.Push(big));  // over 2 MiB queued: the reader waits
  QueuedMessage m;
  std::string failure;
  ASSERT_TRUE(q.Next(&m, &failure));  // move 1 is stale
  EXPECT_DOUBLE_EQ(2, m.message.X);
  EXPECT_EQ(1u, q.skipped());
  EXPECT_EQ(0, resumed);  // still over the mark
  ASSERT_TRUE(q.Next(&m, &failure));
  EXPECT_EQ("big", m.message.Action);
  EXPECT_EQ(1, resumed);  // room again, while the message is being handled
  EXPECT_TRUE(q.Push(Move(3)));
  q.Fail("close 1000 received");
  ASSERT_TRUE(q.Next(&m, &failure));
  ASSERT_TRUE(q.Next(&m, &failure));
  EXPECT_DOUBLE_EQ(3, m.message.X);
  EXPECT_FALSE(q.Next(&m, &failure));
  EXPECT_EQ("close 1000 received", failure);
}

TEST(ReadAheadQueue, FailureComesAfterEveryMessageBeforeIt) {
  for (auto policy : {ReadAheadQueue::Policy::kOneAtATime, ReadAheadQueue::Policy::kCoalesceMoves}) {
    ReadAheadQueue q(policy);
    q.Push(Message("control", "last"));
    q.Fail("connection closed without a close frame");
    QueuedMessage m;
    std::string failure;
    ASSERT_TRUE(q.Next(&m, &failure));
    EXPECT_EQ("last", m.message.Action);
    q.Done();
    EXPECT_FALSE(q.Next(&m, &failure));
    EXPECT_EQ("connection closed without a close frame", failure);
    EXPECT_FALSE(q.Push(Message("control")));  // no reading after a failure
  }
}

// A reader thread that reads whenever the queue lets it, as the connection's
// read loop does, against a handler that takes its time: in the default
// policy no read ever happens while a message is being handled.
TEST(ReadAheadQueue, OneAtATimeNeverReadsDuringHandlingAcrossThreads) {
  constexpr int kMessages = 200;
  ReadAheadQueue q(ReadAheadQueue::Policy::kOneAtATime);
  std::atomic<bool> handling{false};
  std::atomic<int> reads_during_handling{0};
  std::atomic<int> sent{0};
  std::mutex mu;
  std::condition_variable cv;
  bool may_read = true;
  q.SetResume([&] {
    std::lock_guard<std::mutex> lock(mu);
    may_read = true;
    cv.notify_one();
  });
  std::thread reader([&] {
    while (sent < kMessages) {
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return may_read; });
        may_read = false;
      }
      if (handling) ++reads_during_handling;
      QueuedMessage m = Message("control", std::to_string(sent));
      if (q.Push(m)) {
        std::lock_guard<std::mutex> lock(mu);
        may_read = true;
      }
      ++sent;
    }
    q.Fail("done");
  });
  QueuedMessage m;
  std::string failure;
  int expected = 0;
  while (q.Next(&m, &failure)) {
    handling = true;
    EXPECT_EQ(std::to_string(expected++), m.message.Action);
    std::this_thread::yield();
    handling = false;
    q.Done();
  }
  reader.join();
  EXPECT_EQ(kMessages, expected);
  EXPECT_EQ(0, reads_during_handling.load());
}

}  // namespace
}  // namespace orvanta
