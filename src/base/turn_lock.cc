/*
 * Each ticket is a number from one counter, and the lock belongs to whoever holds the number equal
 * to a second counter. Both counters and the set of abandoned numbers are touched only under
 * mutex_.
 */
#include "base/turn_lock.h"

namespace orvanta {

TurnLock::Ticket TurnLock::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_++;
}

bool TurnLock::WaitTurn(Ticket ticket, std::chrono::nanoseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto mine = [&] { return serving_ == ticket; };
  if (wait == std::chrono::nanoseconds::max()) {
    turn_changed_.wait(lock, mine);
    return true;
  }
  return turn_changed_.wait_for(lock, wait, mine);
}

void TurnLock::Leave(Ticket ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket == serving_) {
    passTurn();  // its turn came meanwhile
  } else if (ticket > serving_) {
    left_.insert(ticket);
  }
}

void TurnLock::unlock() {
  std::lock_guard<std::mutex> lock(mutex_);
  passTurn();
}

// With serving_ at 0 and tickets 1 and 2 in left_, one call moves serving_ to 3. Everyone is woken
// because each waiter looks for its own number.
void TurnLock::passTurn() {
  ++serving_;
  while (left_.erase(serving_) != 0) ++serving_;
  turn_changed_.notify_all();
}

void LockWithWaits(TurnLock& lock) {
  const TurnLock::Ticket ticket = lock.Take();
  if (!WaitHookInstalled()) {
    lock.WaitTurn(ticket, std::chrono::nanoseconds::max());
    return;
  }
  while (!lock.WaitTurn(ticket, std::chrono::milliseconds(2))) SleepFor(WaitClock::duration::zero());
}

}  // namespace orvanta
