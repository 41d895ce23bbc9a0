// LogQueue holds the log lines that wait for the log's writer thread: a
// bounded first-in, first-out queue that drops the lines it has no room for
// and counts them, so that the writer can say how many went missing at the
// very place they would have been. Not thread-safe: the logger guards it
// with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace orvanta {

class LogQueue {
 public:
  // The descriptor a line goes to, kept open while the line waits.
  using Destination = std::shared_ptr<const int>;

  // What the writer takes next: the count of lines dropped just before this
  // one (the writer writes its note first), then the line itself; a note
  // owed at the end of the queue comes as an entry without a line.
  struct Entry {
    uint64_t droppedBefore = 0;
    std::string line;  // empty for a note alone
    Destination destination;
  };

  // Room for at most `max_lines` lines and `max_bytes` bytes of them. A line
  // larger than the whole queue is still taken when the queue is empty.
  LogQueue(size_t max_bytes, size_t max_lines);
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Queues `line` for `destination`; false when there is no room, and the
  // line is dropped and counted.
  bool Push(std::string line, Destination destination);

  // True when the writer has nothing to take: no line, and no note owed.
  bool Empty() const { return lines_.empty() && dropped_ == 0; }
  // The next entry, in the order the lines were queued. Only when !Empty().
  Entry Pop();

  // Entries taken by Pop so far, and entries Pop will give for what is
  // queued now (an owed note counts as one): together, the count of entries
  // the writer must have written for everything queued so far to be out.
  uint64_t Popped() const { return popped_; }
  uint64_t Pending() const { return lines_.size() + (dropped_ > 0 ? 1 : 0); }

 private:
  const size_t max_bytes_;
  const size_t max_lines_;
  std::deque<Entry> lines_;
  size_t bytes_ = 0;        // of the lines in lines_
  uint64_t dropped_ = 0;    // since the last line queued
  Destination dropped_to_;  // where the last dropped line was going
  uint64_t popped_ = 0;
};

}  // namespace orvanta
