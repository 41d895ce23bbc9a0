// TurnLock is a lock that its waiters take in the order they came (a ticket
// lock): a thread that lets go and asks again at once queues behind those
// already waiting, so one busy thread cannot keep the others out. It meets
// the timed-lock interface (lock, try_lock_for, unlock) and, like a timed
// mutex, can be taken with LockWithWaits: a thread with a wait hook keeps its
// place in the line while its hook runs between short waits.
// Thread-safe; unlock is called by the thread whose turn it is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "base/blocking_wait.h"

namespace orvanta {

class TurnLock {
 public:
  using Ticket = uint64_t;

  TurnLock() = default;
  TurnLock(const TurnLock&) = delete;
  TurnLock& operator=(const TurnLock&) = delete;

  // Joins the line: the ticket whose turn WaitTurn waits for.
  Ticket Take();
  // Waits up to `wait` for `ticket`'s turn; true when it has come (the lock
  // is the caller's until unlock).
  bool WaitTurn(Ticket ticket, std::chrono::nanoseconds wait);
  // Gives up `ticket` (taken, its turn not waited for): the line passes it.
  void Leave(Ticket ticket);

  void lock() { WaitTurn(Take(), std::chrono::nanoseconds::max()); }
  template <typename Rep, typename Period>
  bool try_lock_for(std::chrono::duration<Rep, Period> wait) {
    const Ticket ticket = Take();
    if (WaitTurn(ticket, wait)) return true;
    Leave(ticket);
    return false;
  }
  void unlock();

 private:
  // The next turn after the current one ends; under mutex_.
  void passTurn();

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  Ticket next_ = 0;        // the ticket Take gives next
  Ticket serving_ = 0;     // the ticket whose turn it is
  std::set<Ticket> left_;  // tickets given up before their turn
};

// Takes `lock` in turn, as LockWithWaits takes a timed mutex, keeping the
// calling thread's place in the line throughout.
void LockWithWaits(TurnLock& lock);

}  // namespace orvanta
