/*
 * Tracks whether the reader is waiting: a Push that leaves no room for a largest message sets the
 * flag, and Next or Done clears it with one resume call once room returns, unless the read has
 * failed.
 */
#include "session/read_ahead_queue.h"

#include <utility>

namespace orvanta {

ReadAheadQueue::ReadAheadQueue(size_t max_message_bytes) : max_message_bytes_(max_message_bytes) {}

void ReadAheadQueue::SetResume(std::function<void()> resume) { resume_ = std::move(resume); }

bool ReadAheadQueue::mayRead() const { return !failed_ && queue_.HasRoomFor(max_message_bytes_); }

void ReadAheadQueue::resumeIfOwed() {
  if (!reader_waiting_ || !mayRead()) return;
  // Cleared before the call, so that a Push made inside resume_ can set it again without losing
  // it.
  reader_waiting_ = false;
  if (resume_) resume_();
}

bool ReadAheadQueue::Push(QueuedMessage m) {
  queue_.Push(std::move(m));
  if (mayRead()) return true;
  reader_waiting_ = true;
  return false;
}

void ReadAheadQueue::Fail(std::string failure) {
  failed_ = true;
  failure_ = std::move(failure);
}

bool ReadAheadQueue::Ready() const { return !queue_.Empty() || failed_; }

bool ReadAheadQueue::Next(QueuedMessage* out, std::string* failure) {
  if (!queue_.Pop(out, &skipped_)) {
    *failure = failure_;
    return false;
  }
  // Taking a message out may make room.
  resumeIfOwed();
  return true;
}

void ReadAheadQueue::Done() { resumeIfOwed(); }

}  // namespace orvanta
