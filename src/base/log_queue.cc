/*
 * Push counts the lines it refuses in dropped_, and the next line it takes carries that count
 * away, so each gap is reported once and in its place. Pop gives a count that no line followed as
 * an entry of its own.
 */
#include "base/log_queue.h"

#include <utility>

namespace orvanta {

LogQueue::LogQueue(size_t max_bytes, size_t max_lines) : max_bytes_(max_bytes), max_lines_(max_lines) {}

bool LogQueue::Push(std::string line, Destination destination) {
  bool room = lines_.empty() || (lines_.size() < max_lines_ && bytes_ + line.size() <= max_bytes_);
  if (!room) {
    ++dropped_;
    dropped_to_ = std::move(destination);
    return false;
  }
  bytes_ += line.size();
  lines_.push_back({dropped_, std::move(line), std::move(destination)});
  dropped_ = 0;
  dropped_to_.reset();
  return true;
}

LogQueue::Entry LogQueue::Pop() {
  ++popped_;
  if (lines_.empty()) {
    // Only the note owed for the lines dropped last.
    Entry note{dropped_, std::string(), std::move(dropped_to_)};
    dropped_ = 0;
    dropped_to_.reset();
    return note;
  }
  Entry next = std::move(lines_.front());
  lines_.pop_front();
  bytes_ -= next.line.size();
  return next;
}

}  // namespace orvanta
