#include "base/turn_lock.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvanta {
namespace {

constexpr std::chrono::nanoseconds kNow{0};

TEST(TurnLock, WaitersTakeTheirTurnsInTheOrderTheyCame) {
  TurnLock lock;
  const TurnLock::Ticket flooder = lock.Take();
  ASSERT_TRUE(lock.WaitTurn(flooder, kNow));
  const TurnLock::Ticket bystander = lock.Take();
  const TurnLock::Ticket gone = lock.Take();
  EXPECT_FALSE(lock.WaitTurn(bystander, kNow));
  // The flooder lets go and asks again at once: it queues behind the others.
  lock.unlock();
  const TurnLock::Ticket again = lock.Take();
  EXPECT_FALSE(lock.WaitTurn(again, kNow));
  EXPECT_TRUE(lock.WaitTurn(bystander, kNow));
  lock.Leave(gone);  // gave up before its turn: passed over
  lock.unlock();
  EXPECT_TRUE(lock.WaitTurn(again, kNow));
  lock.unlock();
  // A timed try that fails leaves no ticket in the line.
  lock.lock();
  EXPECT_FALSE(lock.try_lock_for(std::chrono::milliseconds(1)));
  lock.unlock();
  EXPECT_TRUE(lock.try_lock_for(std::chrono::milliseconds(1)));
  lock.unlock();
}

TEST(TurnLock, AWaiterIsWokenWhenItsTurnComes) {
  TurnLock lock;
  lock.lock();
  int value = 0;
  std::thread waiter([&] {
    LockWithWaits(lock);
    value = 1;
    lock.unlock();
  });
  lock.unlock();
  waiter.join();
  EXPECT_EQ(1, value);
}

}  // namespace
}  // namespace orvanta
