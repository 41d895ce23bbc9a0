/*
 * Drives real exit policies through session, question and timer calls and checks the resulting
 * state, the logged lines and the number of exits. Each policy gets an action that counts instead
 * of ending the process, so a test can go on after an expiry. The timer runs on its own thread
 * against the real clock: tests that need an expiry use delays under a second and wait for the
 * action, while tests that need the timer to stay armed use an hour or more. Two tables cover the
 * conversion and the text of delays.
 */
#include "app/exit_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/test_support.h"
#include "tools/fake_runner.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using State = ExitPolicy::State;

// Counts the exits instead of ending the test process, and lets a test wait
// for the first one.
class ExitRecorder {
 public:
  // The callable keeps a pointer to this recorder, so the recorder must outlive the policy that
  // holds it. fetch_add returns the count before the addition, so just the first exit sets the
  // promise; setting it a second time would throw on the timer thread.
  ExitPolicy::EndProcess Action() {
    return [this] {
      if (exits_.fetch_add(1) == 0) first_.set_value(std::chrono::steady_clock::now());
    };
  }
  // The moment of the first exit; fails the test after a generous limit.
  std::chrono::steady_clock::time_point WaitFirst() {
    // A promise hands out its future once, so a recorder can be waited on once; a test that needs
    // another wait needs another recorder.
    auto future = first_.get_future();
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready) << "no exit happened";
    return future.get();
  }
  int Count() const { return exits_.load(); }

 private:
  std::atomic<int> exits_{0};
  std::promise<std::chrono::steady_clock::time_point> first_;
};

// gtest builds a new fixture for each test, so exit counts start at zero. runner_ is declared
// before input_, which is constructed from it. Policies are locals of the test bodies and so are
// destroyed, with their timer threads joined, before these members go.
class ExitPolicyTest : public testing::Test {
 protected:
  FakeRunner runner_;  // nothing installed: every run fails
  InputHandler input_{runner_};
  ExitRecorder exits_;
  LogCapture log_;
};

TEST(DurationText, Table) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1s"},
      {10, "10s"},
      {59, "59s"},
      {60, "1m0s"},
      {90, "1m30s"},
      {3599, "59m59s"},
      {3600, "1h0m0s"},
      {3661, "1h1m1s"},
      {86400, "24h0m0s"},
      {-5, "-5s"},
      {-90, "-1m30s"},
      {-3661, "-1h1m1s"},
      {kMaxExitDelaySeconds, "2562047h47m16s"},
      {INT64_MIN, "-2562047788015215h30m8s"},
  };
  // Leading zero units are dropped but later ones are kept: 3600 gives "1h0m0s", not "1h". The
  // largest delay is 2562047 * 3600 + 47 * 60 + 16 = 9223372036 seconds, the whole seconds that
  // fit in 64-bit nanoseconds. INT64_MIN is in the table because its magnitude has no int64_t
  // value, so plain negation would overflow.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

// The cases sit on both sides of the limit: the limit itself passes unchanged, one second more
// comes back as the limit, and INT64_MIN becomes the negated limit. Without the clamp, the
// conversion to nanoseconds would overflow.
TEST(ExitDelay, HugeValuesAreClampedNotWrapped) {
  EXPECT_EQ(ExitDelayFromSeconds(10), 10s);
  EXPECT_EQ(ExitDelayFromSeconds(-5), -5s);
  EXPECT_EQ(ExitDelayFromSeconds(kMaxExitDelaySeconds), std::chrono::seconds(kMaxExitDelaySeconds));
  EXPECT_EQ(ExitDelayFromSeconds(kMaxExitDelaySeconds + 1), std::chrono::seconds(kMaxExitDelaySeconds));
  EXPECT_EQ(ExitDelayFromSeconds(INT64_MAX), std::chrono::seconds(kMaxExitDelaySeconds));
  EXPECT_EQ(ExitDelayFromSeconds(INT64_MIN), -std::chrono::seconds(kMaxExitDelaySeconds));
}

TEST_F(ExitPolicyTest, ExpiresAfterTheDelayAndLogs) {
  ExitPolicy policy(true, 10s, input_, exits_.Action());
  EXPECT_EQ(policy.CurrentState(), State::kIdle);
  // The delay shown is the configured one; the timer itself is then shortened
  // through a second policy below so the test stays quick.
  policy.scheduleExit();
  EXPECT_EQ(policy.CurrentState(), State::kPending);
  policy.cancelPendingExit();

  ExitPolicy quick(true, 200ms, input_, exits_.Action());
  // Read before the timer is armed, so the measured span includes the whole delay and the lower
  // bound below holds however slowly the threads run.
  auto start = std::chrono::steady_clock::now();
  quick.scheduleExit();
  auto exited = exits_.WaitFirst();
  EXPECT_GE(exited - start, 200ms);
  EXPECT_EQ(quick.CurrentState(), State::kExiting);
  // Both policies write to the same log, and the cancel between them adds no line. The text shows
  // whole seconds, so 200ms appears as 0s.
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{
                                 "Browser disconnected \xE2\x80\x94 exiting in 10s (waiting for reconnect)",
                                 "Browser disconnected \xE2\x80\x94 exiting in 0s (waiting for reconnect)",
                                 "No reconnect \xE2\x80\x94 shutting down",
                             }));
  EXPECT_EQ(exits_.Count(), 1);
}

TEST_F(ExitPolicyTest, ZeroOrNegativeDelayExpiresAtOnce) {
  // Both values are spelled as nanoseconds because a braced list in a range-for needs a single
  // element type.
  for (auto delay : {std::chrono::nanoseconds(0s), std::chrono::nanoseconds(-5s)}) {
    // A new recorder for each pass, since its promise can be set and waited on just once.
    ExitRecorder exits;
    ExitPolicy policy(true, delay, input_, exits.Action());
    policy.scheduleExit();
    exits.WaitFirst();
    EXPECT_EQ(exits.Count(), 1);
  }
  // Each pass logs a scheduling line and a shutdown line, so index 2 is the scheduling line of the
  // second pass, the one with the negative delay.
  EXPECT_EQ(log_.Messages()[2], "Browser disconnected \xE2\x80\x94 exiting in -5s (waiting for reconnect)");
}

TEST_F(ExitPolicyTest, SessionStartCancelsPendingExitSilently) {
  ExitPolicy policy(true, 1h, input_, exits_.Action());
  policy.cancelPendingExit();  // idle stays idle
  EXPECT_EQ(policy.CurrentState(), State::kIdle);
  policy.scheduleExit();
  ASSERT_EQ(policy.CurrentState(), State::kPending);
  // The bound leaves a minute of slack for a slow machine between arming the timer and reading it.
  EXPECT_GT(*policy.PendingTimeLeft(), 59min);
  policy.cancelPendingExit();
  EXPECT_EQ(policy.CurrentState(), State::kIdle);
  EXPECT_FALSE(policy.PendingTimeLeft());
  EXPECT_EQ(log_.Messages().size(), 1u);  // only the scheduling line
  EXPECT_EQ(exits_.Count(), 0);
  // Destroying the policy stops its waiting timer thread promptly.
}

TEST_F(ExitPolicyTest, SecondDisconnectRestartsTheFullDelay) {
  constexpr auto kDelay = 400ms;
  ExitPolicy policy(true, kDelay, input_, exits_.Action());
  policy.scheduleExit();
  std::this_thread::sleep_for(kDelay / 2);  // part of the grace period passes
  // Read before the second call, so the span to the exit cannot come out shorter than the
  // restarted delay. A first timer left running would fire about 200ms after this point and fail
  // the check.
  auto restarted = std::chrono::steady_clock::now();
  policy.scheduleExit();
  auto exited = exits_.WaitFirst();
  // The first timer would have fired about kDelay/2 before this.
  EXPECT_GE(exited - restarted, kDelay);
  EXPECT_EQ(exits_.Count(), 1);
}

TEST_F(ExitPolicyTest, AutoExitOffNeverArms) {
  // With a zero delay, a timer armed by mistake would expire at once instead of staying unnoticed.
  ExitPolicy policy(false, 0s, input_, exits_.Action());
  policy.scheduleExit();
  policy.scheduleExit();
  EXPECT_EQ(policy.CurrentState(), State::kIdle);
  EXPECT_TRUE(log_.Messages().empty());
  EXPECT_EQ(exits_.Count(), 0);
}

TEST_F(ExitPolicyTest, ExpiryUnderWayIsNeitherStoppedNorWaitedFor) {
  // entered tells the test that the exit action has begun; release keeps the action from
  // finishing. Between the two, the policy is held in the middle of its expiry. The action
  // captures these locals by reference, so they are declared before the policy and outlive it.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<int> exits{0};
  auto policy = std::make_unique<ExitPolicy>(true, 0s, input_, [&] {
    entered.set_value();
    released.wait();
    ++exits;
  });
  policy->scheduleExit();
  ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
  // A session begins while the exit is under way: this returns at once and
  // does not stop the exit.
  policy->cancelPendingExit();
  EXPECT_EQ(policy->CurrentState(), State::kExiting);
  release.set_value();
  // The join also makes the count below final: the action has incremented it by then.
  policy.reset();  // joins the timer thread once the exit action returns
  EXPECT_EQ(exits.load(), 1);
}

TEST_F(ExitPolicyTest, HugeDelayStaysPending) {
  // Current time plus this delay does not fit in a 64-bit nanosecond clock. A deadline that
  // wrapped would lie in the past and end the process at once, so the state must still be pending.
  ExitPolicy policy(true, ExitDelayFromSeconds(INT64_MAX), input_, exits_.Action());
  policy.scheduleExit();
  ASSERT_EQ(policy.CurrentState(), State::kPending);
  // 24 * 365 * 290 is 2540400 hours, a little under the 2562047 hours of the largest delay.
  EXPECT_GT(*policy.PendingTimeLeft(), std::chrono::hours(24 * 365 * 290));
  EXPECT_EQ(log_.Messages().back(),
            "Browser disconnected \xE2\x80\x94 exiting in 2562047h47m16s (waiting for reconnect)");
  policy.cancelPendingExit();
  EXPECT_EQ(exits_.Count(), 0);
}

// The timer runs only while no session is open and no page waits for an
// answer: each step below is one call and the state it must leave.
TEST_F(ExitPolicyTest, ArmedOnlyWhenTheLastSessionEndsAndNoPageWaits) {
  enum Call { kBegin, kEnd, kWait, kDoneWaiting };
  const struct {
    const char* name;
    // The expected state is the one right after the call. kBegin and kEnd map to cancelPendingExit
    // and scheduleExit, which therefore have to track open sessions: after two begins, the first
    // end leaves the policy idle and the second arms it. Waiting pages nest the same way. An end
    // of waiting with no page waiting must not upset a later session, and a question before any
    // session must not arm the timer.
    std::vector<std::pair<Call, State>> steps;
  } cases[] = {
      {"two sessions, one leaves",
       {{kBegin, State::kIdle},
        {kBegin, State::kIdle},
        {kEnd, State::kIdle},
        {kEnd, State::kPending},
        {kBegin, State::kIdle}}},
      {"a question open when the last session ends",
       {{kBegin, State::kIdle}, {kWait, State::kIdle}, {kEnd, State::kIdle}, {kDoneWaiting, State::kPending}}},
      {"a question opened during the grace period",
       {{kBegin, State::kIdle},
        {kEnd, State::kPending},
        {kWait, State::kIdle},
        {kWait, State::kIdle},
        {kDoneWaiting, State::kIdle},
        {kDoneWaiting, State::kPending}}},
      {"the asked page connects",
       {{kBegin, State::kIdle},
        {kEnd, State::kPending},
        {kWait, State::kIdle},
        {kBegin, State::kIdle},
        {kDoneWaiting, State::kIdle},
        {kEnd, State::kPending}}},
      {"a question before any session", {{kWait, State::kIdle}, {kDoneWaiting, State::kIdle}}},
      {"an unmatched end of waiting", {{kDoneWaiting, State::kIdle}, {kBegin, State::kIdle}, {kEnd, State::kPending}}},
  };
  for (const auto& c : cases) {
    // A new policy for each case, because open sessions and waiting pages carry over from step to
    // step. The hour keeps an armed timer from expiring during the table.
    ExitPolicy policy(true, 1h, input_, exits_.Action());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      switch (c.steps[i].first) {
        case kBegin:
          policy.cancelPendingExit();
          break;
        case kEnd:
          policy.scheduleExit();
          break;
        case kWait:
          policy.PageWaiting();
          break;
        case kDoneWaiting:
          policy.PageDoneWaiting();
          break;
      }
      EXPECT_EQ(policy.CurrentState(), c.steps[i].second) << c.name << ", step " << i;
    }
  }
  EXPECT_EQ(exits_.Count(), 0);
}

TEST_F(ExitPolicyTest, ConcurrentSessionsLeaveOneConsistentTimer) {
  ExitPolicy policy(true, 1h, input_, exits_.Action());
  std::vector<std::thread> sessions;
  for (int t = 0; t < 4; ++t) {
    sessions.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        policy.cancelPendingExit();
        policy.scheduleExit();
      }
    });
  }
  for (auto& s : sessions) s.join();
  // Each thread begins a session before it ends one, so after 800 begins and 800 ends none is
  // open. Whichever thread comes last, its final call is an end, which leaves the timer armed with
  // a full delay.
  EXPECT_EQ(policy.CurrentState(), State::kPending);
  EXPECT_GT(*policy.PendingTimeLeft(), 59min);
  policy.cancelPendingExit();
  EXPECT_EQ(policy.CurrentState(), State::kIdle);
  EXPECT_EQ(exits_.Count(), 0);
}

}  // namespace
}  // namespace orvanta
