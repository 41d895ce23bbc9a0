/*
 * Drives LogQueue on a single thread, pushing past a limit and then reading the entries back to
 * see where the notes for dropped lines fall. Drain() turns entries into texts, so one comparison
 * covers order, counts and content. Destinations are null except in the last test, which compares
 * the pointers and writes to no descriptor.
 */
#include "base/log_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta {
namespace {

// Every entry the writer would take, as "line" or "[dropped N] line" texts.
std::vector<std::string> Drain(LogQueue& queue) {
  std::vector<std::string> out;
  while (!queue.Empty()) {
    LogQueue::Entry e = queue.Pop();
    std::string text = e.droppedBefore ? "[dropped " + std::to_string(e.droppedBefore) + "]" : "";
    if (!e.line.empty()) text += (text.empty() ? "" : " ") + e.line;
    out.push_back(text);
  }
  return out;
}

TEST(LogQueue, DropsWhenFullAndSaysSoWhereTheLinesWereMissing) {
  // The byte limit is out of reach here, so the limit of three lines decides alone.
  LogQueue queue(1 << 20, 3);
  EXPECT_TRUE(queue.Push("a", nullptr));
  EXPECT_TRUE(queue.Push("b", nullptr));
  EXPECT_TRUE(queue.Push("c", nullptr));
  EXPECT_FALSE(queue.Push("d", nullptr));
  EXPECT_FALSE(queue.Push("e", nullptr));
  EXPECT_EQ(queue.Pending(), 4u);  // three lines and the note owed
  EXPECT_EQ(queue.Pop().line, "a");
  EXPECT_TRUE(queue.Push("f", nullptr));  // room again: the note goes before it
  EXPECT_FALSE(queue.Push("g", nullptr));
  // The refused d and e are counted on f, the next line taken; nothing follows g, so its count
  // comes alone.
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"b", "c", "[dropped 2] f", "[dropped 1]"}));
  // The entries a, b, c, f and the final note.
  EXPECT_EQ(queue.Popped(), 5u);
  EXPECT_EQ(queue.Pending(), 0u);
  // Counting starts again after a note.
  EXPECT_TRUE(queue.Push("h", nullptr));
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"h"}));
}

TEST(LogQueue, BytesBoundTheQueueButAnEmptyQueueTakesAnyLine) {
  LogQueue queue(10, 100);
  EXPECT_TRUE(queue.Push("12345", nullptr));
  EXPECT_FALSE(queue.Push("123456", nullptr));  // 11 bytes
  EXPECT_TRUE(queue.Push("1234", nullptr));     // 9 bytes
  // A refused line adds no bytes, so 9 are held and 2 more would make 11.
  EXPECT_FALSE(queue.Push("12", nullptr));
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{"12345", "[dropped 1] 1234", "[dropped 1]"}));
  const std::string huge(64, 'x');
  EXPECT_TRUE(queue.Push(huge, nullptr));
  EXPECT_FALSE(queue.Push("1", nullptr));
  EXPECT_EQ(Drain(queue), (std::vector<std::string>{huge, "[dropped 1]"}));
}

TEST(LogQueue, EachLineAndNoteKeepsItsDestination) {
  LogQueue queue(1 << 20, 1);
  auto first = std::make_shared<const int>(1);
  auto second = std::make_shared<const int>(2);
  EXPECT_TRUE(queue.Push("to first", first));
  EXPECT_FALSE(queue.Push("to second", second));
  LogQueue::Entry line = queue.Pop();
  // The only line is gone, so this Pop returns the note owed.
  LogQueue::Entry note = queue.Pop();
  EXPECT_EQ(line.destination, first);
  EXPECT_EQ(note.destination, second);  // where the dropped line was going
  EXPECT_EQ(note.droppedBefore, 1u);
}

}  // namespace
}  // namespace orvanta
