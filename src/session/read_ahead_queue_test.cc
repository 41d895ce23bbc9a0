#include "session/read_ahead_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta {
namespace {

QueuedMessage Message(const std::string& type, const std::string& action = "", size_t bytes = 10) {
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

TEST(ReadAheadQueue, CoalescingReadsAheadWhileThereIsRoomAndSkipsStaleMoves) {
  // Room for one more 2 MiB message while at most 2 MiB of the 4 MiB are used.
  ReadAheadQueue q(2 << 20);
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
  EXPECT_EQ(1u, q.Skipped());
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
  ReadAheadQueue q;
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

}  // namespace
}  // namespace orvanta
