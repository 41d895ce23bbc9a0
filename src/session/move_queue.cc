/*
 * Keeps queued messages in arrival order and thins them out only when one is taken. Pop first
 * drops moves that another move directly follows, then, if it took a wheel step, folds later steps
 * of the same direction into it. Removals go through popFront, which keeps the byte total in step
 * with the items.
 */
#include "session/move_queue.h"

#include <utility>

namespace orvanta {

bool IsPointerMove(const QueuedMessage& m) {
  return m.decoded && m.message.kind == MessageKind::kMouse && m.message.verb == MessageVerb::kMove;
}

bool IsWheelStep(const QueuedMessage& m) {
  return m.decoded && m.message.kind == MessageKind::kMouse && m.message.verb == MessageVerb::kScroll;
}

namespace {

// The direction a step turns the wheel: only the sign of DeltaY counts.
bool StepsDown(const QueuedMessage& m) { return m.message.DeltaY > 0; }

}  // namespace

bool MoveQueue::HasRoomFor(size_t payload_bytes) const {
  if (items_.empty()) return true;
  // Testing the payload against the limit first keeps the subtraction from wrapping below zero.
  // With a limit of 100 and 40 bytes held, 60 more fit and 61 do not.
  return items_.size() < max_messages_ && payload_bytes <= max_payload_bytes_ &&
         payload_bytes_ <= max_payload_bytes_ - payload_bytes;
}

void MoveQueue::Push(QueuedMessage m) {
  payload_bytes_ += m.payloadBytes;
  items_.push_back(std::move(m));
}

bool MoveQueue::Pop(QueuedMessage* out, uint64_t* dropped) {
  if (items_.empty()) return false;
  while (items_.size() >= 2 && IsPointerMove(items_[0]) && IsPointerMove(items_[1])) {
    popFront();
    ++*dropped;
  }
  *out = std::move(items_.front());
  popFront();
  if (IsWheelStep(*out)) mergeWheelSteps(out, dropped);
  return true;
}

void MoveQueue::mergeWheelSteps(QueuedMessage* step, uint64_t* dropped) {
  for (;;) {
    size_t next = 0;
    while (next < items_.size() && IsPointerMove(items_[next])) ++next;
    if (next == items_.size() || !IsWheelStep(items_[next]) || StepsDown(items_[next]) != StepsDown(*step)) {
      return;
    }
    for (size_t i = 0; i < next; ++i) popFront();
    *dropped += next;
    // Refers into the queue, so its values must be copied before popFront destroys the item.
    const InputMessage& later = items_.front().message;
    step->message.X = later.X;
    step->message.Y = later.Y;
    step->message.wheelSteps += later.wheelSteps;
    merged_wheel_steps_ += static_cast<uint64_t>(later.wheelSteps);
    popFront();
  }
}

void MoveQueue::popFront() {
  payload_bytes_ -= items_.front().payloadBytes;
  items_.pop_front();
}

}  // namespace orvanta
