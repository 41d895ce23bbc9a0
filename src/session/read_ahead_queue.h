// ReadAheadQueue carries one session's messages from its connection's reads
// to its handling, one at a time in arrival order. Its policy decides when
// the reader may read the next message: one at a time (the next read starts
// only once the previous message's handling has ended), or ahead of the
// handling while there is room, with stale pointer moves skipped
// (--coalesce-moves). Thread rule: Push, Fail and SetResume for the reader;
// Ready, Next and Done for the handler; the two may be one thread (the
// session's reads complete on its own thread) or two.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "session/move_queue.h"

namespace orvanta {

class ReadAheadQueue {
 public:
  enum class Policy {
    kOneAtATime,     // read, handle, and only then read the next
    kCoalesceMoves,  // read ahead into a MoveQueue while it has room
  };

  // `max_message_bytes` is the largest message the reader can deliver; the
  // read-ahead policy reads on only while the queue could take one more.
  explicit ReadAheadQueue(Policy policy, size_t max_message_bytes = 1 << 20);
  ReadAheadQueue(const ReadAheadQueue&) = delete;
  ReadAheadQueue& operator=(const ReadAheadQueue&) = delete;

  // The reader's way to be told that it may read again after a Push returned
  // false. Called without the queue's lock held, from Next or Done, on the
  // handler's thread; it must only start the read or hand it to the reader.
  void SetResume(std::function<void()> resume);

  // Adds a message that was read. True when the reader may read the next one
  // now; false when it must wait for the resume call.
  bool Push(QueuedMessage m);

  // The read failed with `failure`: nothing more will be pushed.
  void Fail(std::string failure);

  // True when Next would return at once: a message is waiting, or the read
  // has failed.
  bool Ready();

  // Waits for the next message to handle. False once the read has failed and
  // every message pushed before the failure has been taken; *failure is then
  // its text.
  bool Next(QueuedMessage* out, std::string* failure);

  // The handling of the message last returned by Next has ended.
  void Done();

  // Pointer moves skipped so far.
  uint64_t skipped();
  // Wheel steps merged into an earlier step's run so far.
  uint64_t mergedWheelSteps();

 private:
  bool mayReadLocked() const;

  const Policy policy_;
  const size_t max_message_bytes_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable ready_;  // a message was pushed, or the read failed
  MoveQueue queue_;
  bool handling_ = false;  // Next returned a message whose Done has not come
  bool reader_waiting_ = false;  // a Push returned false; resume is owed
  bool failed_ = false;
  std::string failure_;
  uint64_t skipped_ = 0;
  std::function<void()> resume_;
};

}  // namespace orvanta
