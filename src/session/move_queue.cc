#include "session/move_queue.h"

#include <utility>

namespace orvanta {

bool IsPointerMove(const QueuedMessage& m) {
  return m.decoded && m.message.kind == MessageKind::kMouse && m.message.verb == MessageVerb::kMove;
}

bool MoveQueue::HasRoomFor(size_t payload_bytes) const {
  if (items_.empty()) return true;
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
    PopFront();
    ++*dropped;
  }
  *out = std::move(items_.front());
  PopFront();
  return true;
}

void MoveQueue::PopFront() {
  payload_bytes_ -= items_.front().payloadBytes;
  items_.pop_front();
}

}  // namespace orvanta
