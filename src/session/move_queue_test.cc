#include "session/move_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta {
namespace {

// A message named by a short tag: "move:N" is a pointer move whose X is N;
// "down:N" and "up:N" a wheel step down or up at X N; "mouse:ACTION" another
// pointer message; "key", "control", "unknown" and "error" (a parse error)
// the rest.
QueuedMessage Make(const std::string& tag, size_t bytes = 10) {
  QueuedMessage m;
  m.payloadBytes = bytes;
  if (tag == "error") {
    m.parseError = "bad";
    return m;
  }
  m.decoded = true;
  if (tag.rfind("move:", 0) == 0) {
    m.message.Type = "mouse";
    m.message.Action = "move";
    m.message.X = std::stod(tag.substr(5));
  } else if (tag.rfind("down:", 0) == 0 || tag.rfind("up:", 0) == 0) {
    const size_t colon = tag.find(':');
    m.message.Type = "mouse";
    m.message.Action = "scroll";
    m.message.DeltaY = tag[0] == 'd' ? 120 : -120;
    m.message.X = std::stod(tag.substr(colon + 1));
  } else if (tag.rfind("mouse:", 0) == 0) {
    m.message.Type = "mouse";
    m.message.Action = tag.substr(6);
  } else {
    m.message.Type = tag;
  }
  ClassifyMessage(m.message);
  return m;
}

std::string Tag(const QueuedMessage& m) {
  if (!m.decoded) return "error";
  if (IsPointerMove(m)) return "move:" + std::to_string(static_cast<int>(m.message.X));
  if (IsWheelStep(m)) {
    // "down:N" for one step; "down*S:N" for S steps merged into one.
    std::string steps = m.message.wheelSteps == 1 ? "" : "*" + std::to_string(m.message.wheelSteps);
    return (m.message.DeltaY > 0 ? "down" : "up") + steps + ":" + std::to_string(static_cast<int>(m.message.X));
  }
  if (m.message.Type == "mouse") return "mouse:" + m.message.Action;
  return m.message.Type;
}

std::vector<std::string> Drain(MoveQueue* q, uint64_t* dropped) {
  std::vector<std::string> out;
  QueuedMessage m;
  while (q->Pop(&m, dropped)) out.push_back(Tag(m));
  return out;
}

TEST(MoveQueue, HandlesInOrderAndSkipsOnlyMovesFollowedByMoves) {
  struct Case {
    std::vector<std::string> queued;
    std::vector<std::string> handled;
    uint64_t dropped;
  };
  const Case cases[] = {
      {{}, {}, 0},
      {{"move:1"}, {"move:1"}, 0},
      {{"move:1", "move:2", "move:3"}, {"move:3"}, 2},
      // The move carried by down, scroll and dblclick is never skipped, and a
      // move right before one of them is the position it acts at.
      {{"move:1", "move:2", "mouse:down", "move:3", "mouse:up", "move:4", "move:5"},
       {"move:2", "mouse:down", "move:3", "mouse:up", "move:5"},
       2},
      {{"up:1", "down:2", "mouse:dblclick", "mouse:dblclick"},
       {"up:1", "down:2", "mouse:dblclick", "mouse:dblclick"},
       0},
      // Anything between two moves keeps both: parse errors and unknown
      // types stay in their place.
      {{"move:1", "error", "move:2", "unknown", "move:3", "key", "move:4", "control", "move:5"},
       {"move:1", "error", "move:2", "unknown", "move:3", "key", "move:4", "control", "move:5"},
       0},
      // Action and type are compared exactly.
      {{"mouse:Move", "mouse:Move", "move:1"}, {"mouse:Move", "mouse:Move", "move:1"}, 0},
      {{"key", "move:1", "move:2", "error", "move:3", "move:4"}, {"key", "move:2", "error", "move:4"}, 2},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& t : c.queued) joined += t + " ";
    SCOPED_TRACE(joined);
    MoveQueue q;
    for (const auto& t : c.queued) q.Push(Make(t));
    uint64_t dropped = 0;
    EXPECT_EQ(c.handled, Drain(&q, &dropped));
    EXPECT_EQ(c.dropped, dropped);
    EXPECT_EQ(0u, q.PayloadBytes());
  }
}

TEST(MoveQueue, MergesQueuedWheelStepsOfOneDirection) {
  struct Case {
    std::vector<std::string> queued;
    std::vector<std::string> handled;
    uint64_t dropped;
    uint64_t merged;
  };
  const Case cases[] = {
      // One step alone is exactly one step.
      {{"down:1"}, {"down:1"}, 0, 0},
      // Same direction: one message of all the steps, at the last one's
      // position; the moves between them are stale.
      {{"down:1", "down:2", "down:3"}, {"down*3:3"}, 0, 2},
      {{"up:1", "move:2", "up:3", "move:4", "move:5", "up:6"}, {"up*3:6"}, 3, 2},
      // A move after the last step is the next message.
      {{"down:1", "down:2", "move:3", "move:4"}, {"down*2:2", "move:4"}, 1, 1},
      // Opposite directions are never merged across each other.
      {{"down:1", "down:2", "up:3", "up:4", "down:5"}, {"down*2:2", "up*2:4", "down:5"}, 0, 2},
      {{"down:1", "move:2", "up:3", "move:4", "down:5"}, {"down:1", "move:2", "up:3", "move:4", "down:5"}, 0, 0},
      // A button, a key or any other message ends the merge.
      {{"down:1", "mouse:down", "down:2", "down:3", "mouse:up", "down:4"},
       {"down:1", "mouse:down", "down*2:3", "mouse:up", "down:4"},
       0,
       1},
      {{"up:1", "up:2", "key", "up:3", "control", "up:4", "error", "up:5"},
       {"up*2:2", "key", "up:3", "control", "up:4", "error", "up:5"},
       0,
       1},
      // A move before the first step stays: only moves between steps are
      // stale.
      {{"move:1", "down:2", "down:3"}, {"move:1", "down*2:3"}, 0, 1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& t : c.queued) joined += t + " ";
    SCOPED_TRACE(joined);
    MoveQueue q;
    for (const auto& t : c.queued) q.Push(Make(t));
    uint64_t dropped = 0;
    EXPECT_EQ(c.handled, Drain(&q, &dropped));
    EXPECT_EQ(c.dropped, dropped);
    EXPECT_EQ(c.merged, q.MergedWheelSteps());
    EXPECT_EQ(0u, q.PayloadBytes());
  }
}

TEST(MoveQueue, MoveIsHandledWhenTheNextHasNotArrivedYet) {
  MoveQueue q;
  uint64_t dropped = 0;
  QueuedMessage m;
  q.Push(Make("move:1"));
  ASSERT_TRUE(q.Pop(&m, &dropped));
  EXPECT_EQ("move:1", Tag(m));
  q.Push(Make("move:2"));
  q.Push(Make("move:3"));
  ASSERT_TRUE(q.Pop(&m, &dropped));
  EXPECT_EQ("move:3", Tag(m));
  EXPECT_EQ(1u, dropped);
  EXPECT_FALSE(q.Pop(&m, &dropped));
  EXPECT_EQ(1u, dropped);

  // A long flood counts on past the range of a 32-bit int.
  uint64_t many = 0x7fffffff;
  q.Push(Make("move:4"));
  q.Push(Make("move:5"));
  ASSERT_TRUE(q.Pop(&m, &many));
  EXPECT_EQ(0x80000000u, many);
}

TEST(MoveQueue, LimitsOnMessagesAndPayloadBytes) {
  MoveQueue q(3, 100);
  EXPECT_TRUE(q.HasRoomFor(1000));  // an empty queue takes any one message
  q.Push(Make("key", 40));
  EXPECT_TRUE(q.HasRoomFor(60));
  EXPECT_FALSE(q.HasRoomFor(61));
  q.Push(Make("move:1", 30));
  q.Push(Make("move:2", 30));
  EXPECT_EQ(100u, q.PayloadBytes());
  EXPECT_FALSE(q.HasRoomFor(0));  // three messages: full by count
  uint64_t dropped = 0;
  QueuedMessage m;
  ASSERT_TRUE(q.Pop(&m, &dropped));
  EXPECT_EQ("key", Tag(m));
  EXPECT_TRUE(q.HasRoomFor(40));
  EXPECT_FALSE(q.HasRoomFor(41));
  // A skipped move gives its bytes back as well.
  ASSERT_TRUE(q.Pop(&m, &dropped));
  EXPECT_EQ("move:2", Tag(m));
  EXPECT_EQ(1u, dropped);
  EXPECT_EQ(0u, q.PayloadBytes());
  EXPECT_TRUE(q.Empty());

  MoveQueue big;
  for (size_t i = 0; i < MoveQueue::kMaxMessages; ++i) big.Push(Make("key", 1));
  EXPECT_FALSE(big.HasRoomFor(1));
  MoveQueue heavy;
  heavy.Push(Make("key", MoveQueue::kMaxPayloadBytes - 5));
  EXPECT_TRUE(heavy.HasRoomFor(5));
  EXPECT_FALSE(heavy.HasRoomFor(6));
}

}  // namespace
}  // namespace orvanta
