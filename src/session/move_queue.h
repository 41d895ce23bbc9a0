// MoveQueue holds the decoded messages that a session has read ahead of its
// handling, in arrival order, and decides which pointer moves are stale: a
// "move" directly followed by another "move" is skipped when it comes up.
// Wheel steps of one direction that wait behind each other become one
// "scroll" of several steps (InputMessage::wheelSteps), at the position of
// the last; pointer moves between them are stale too. Anything else between
// them (a step the other way, a button, a key, any other message) ends the
// merge.
// A plain value with no locking; the session guards it with its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "session/queued_message.h"

namespace orvanta {

// True for a message of type "mouse" with the action "move".
bool IsPointerMove(const QueuedMessage& m);
// True for a message of type "mouse" with the action "scroll".
bool IsWheelStep(const QueuedMessage& m);

class MoveQueue {
 public:
  static constexpr size_t kMaxMessages = 1024;
  static constexpr size_t kMaxPayloadBytes = 4 << 20;

  explicit MoveQueue(size_t max_messages = kMaxMessages, size_t max_payload_bytes = kMaxPayloadBytes)
      : max_messages_(max_messages), max_payload_bytes_(max_payload_bytes) {}

  // Whether a message of `payload_bytes` may be added now. An empty queue
  // always takes one message, however large, so a reader is never stuck.
  bool HasRoomFor(size_t payload_bytes) const;

  // Adds a message at the end. The caller checks HasRoomFor first.
  void Push(QueuedMessage m);

  // Takes the next message to handle into *out, skipping every move that is
  // directly followed by another queued move and merging wheel steps as
  // above; *dropped grows by the number of moves skipped. False, with
  // nothing changed, when the queue is empty.
  bool Pop(QueuedMessage* out, uint64_t* dropped);

  // Wheel steps that were merged into an earlier step's run so far.
  uint64_t MergedWheelSteps() const { return merged_wheel_steps_; }

  bool Empty() const { return items_.empty(); }
  size_t Size() const { return items_.size(); }
  size_t PayloadBytes() const { return payload_bytes_; }

 private:
  void popFront();
  // Folds the wheel steps that follow *step (the message just taken) in its
  // direction into it.
  void mergeWheelSteps(QueuedMessage* step, uint64_t* dropped);

  size_t max_messages_;
  size_t max_payload_bytes_;
  std::deque<QueuedMessage> items_;
  size_t payload_bytes_ = 0;
  uint64_t merged_wheel_steps_ = 0;
};

}  // namespace orvanta
