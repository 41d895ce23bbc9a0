// ReadAheadQueue carries one session's messages from its connection's reads
// to its handling, in arrival order, when the session reads ahead of its
// handling (--coalesce-moves): the reader reads on while the queue has room,
// and stale pointer moves are skipped (MoveQueue). Both sides run on the
// session's own thread (its reads complete there), so it takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "session/move_queue.h"
#include "session/queued_message.h"

namespace orvanta {

class ReadAheadQueue {
 public:
  // `max_message_bytes` is the largest message the reader can deliver; the
  // reader reads on only while the queue could take one more.
  explicit ReadAheadQueue(size_t max_message_bytes = 1 << 20);
  ReadAheadQueue(const ReadAheadQueue&) = delete;
  ReadAheadQueue& operator=(const ReadAheadQueue&) = delete;

  // The reader's way to be told that it may read again after a Push returned
  // false; called from Next or Done, and must only start the read.
  void SetResume(std::function<void()> resume);

  // Adds a message that was read. True when the reader may read the next one
  // now; false when it must wait for the resume call.
  bool Push(QueuedMessage m);

  // The read failed with `failure`: nothing more will be pushed.
  void Fail(std::string failure);

  // True when Next has something to return: a message is waiting, or the
  // read has failed.
  bool Ready() const;

  // The next message to handle, once Ready. False once the read has failed
  // and every message pushed before the failure has been taken; *failure is
  // then its text.
  bool Next(QueuedMessage* out, std::string* failure);

  // The handling of the message last returned by Next has ended.
  void Done();

  // Pointer moves skipped so far.
  uint64_t Skipped() const { return skipped_; }
  // Wheel steps merged into an earlier step's run so far.
  uint64_t MergedWheelSteps() const { return queue_.MergedWheelSteps(); }

 private:
  bool mayRead() const;
  // Calls the resume owed to a reader that waits, once there is room.
  void resumeIfOwed();

  const size_t max_message_bytes_;
  MoveQueue queue_;
  bool reader_waiting_ = false;  // a Push returned false; resume is owed
  bool failed_ = false;
  std::string failure_;
  uint64_t skipped_ = 0;
  std::function<void()> resume_;
};

}  // namespace orvanta
