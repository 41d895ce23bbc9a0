#include "session/read_ahead_queue.h"

#include <utility>

namespace orvanta {

ReadAheadQueue::ReadAheadQueue(Policy policy, size_t max_message_bytes)
    : policy_(policy), max_message_bytes_(max_message_bytes) {}

void ReadAheadQueue::SetResume(std::function<void()> resume) {
  std::lock_guard<std::mutex> lock(mutex_);
  resume_ = std::move(resume);
}

bool ReadAheadQueue::mayReadLocked() const {
  if (failed_) return false;
  if (policy_ == Policy::kOneAtATime) return queue_.empty() && !handling_;
  return queue_.HasRoomFor(max_message_bytes_);
}

bool ReadAheadQueue::Push(QueuedMessage m) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.Push(std::move(m));
  ready_.notify_one();
  if (mayReadLocked()) return true;
  reader_waiting_ = true;
  return false;
}

void ReadAheadQueue::Fail(std::string failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
  failure_ = std::move(failure);
  ready_.notify_one();
}

bool ReadAheadQueue::Ready() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty() || failed_;
}

bool ReadAheadQueue::Next(QueuedMessage* out, std::string* failure) {
  std::function<void()> resume;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || failed_; });
    if (!queue_.Pop(out, &skipped_)) {
      *failure = failure_;
      return false;
    }
    handling_ = true;
    // Taking a message out may make room for the read-ahead policy.
    if (reader_waiting_ && mayReadLocked()) {
      reader_waiting_ = false;
      resume = resume_;
    }
  }
  if (resume) resume();
  return true;
}

void ReadAheadQueue::Done() {
  std::function<void()> resume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handling_ = false;
    if (reader_waiting_ && mayReadLocked()) {
      reader_waiting_ = false;
      resume = resume_;
    }
  }
  if (resume) resume();
}

uint64_t ReadAheadQueue::skipped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return skipped_;
}

uint64_t ReadAheadQueue::mergedWheelSteps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.mergedWheelSteps();
}

}  // namespace orvanta
