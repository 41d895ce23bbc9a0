#include "session/context_wait_hook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/fd.h"
#include "base/test_support.h"
#include "tools/posix_runner.h"

namespace orvanta {
namespace {

namespace net = boost::asio;

// A session thread's set-up: its context, kept busy as the connection keeps
// it, and the hook installed.
class HookedThread : public ::testing::Test {
 protected:
  net::io_context ioc_{1};
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(ioc_);
  ContextWaitHook hook_{ioc_};
  ScopedWaitHook installed_{&hook_};
};

// What a write posted by another thread (the statistics task) stands in for
// here: the run's program ends only once the posted handler has run, which
// it can only do on this thread while the run is waited for.
TEST_F(HookedThread, WorkPostedFromAnotherThreadRunsWhileARunIsWaitedFor) {
  TempDir dir;
  PosixRunner runner;
  for (bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "output captured" : "plain run");
    const std::string flag = dir.Path() + (capture ? "/captured" : "/plain");
    std::thread::id ran_on;
    std::thread poster([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      net::post(ioc_, [&] {
        ran_on = std::this_thread::get_id();
        std::ofstream(flag).put('x');
      });
    });
    const std::vector<std::string> args = {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; echo ended", flag};
    std::string output;
    const RunResult result = capture ? runner.Capture("sh", args, &output, std::chrono::seconds(30))
                                     : runner.Run("sh", args, std::chrono::seconds(30));
    poster.join();
    EXPECT_TRUE(result.Ok()) << result.Describe();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    if (capture) {
      EXPECT_EQ("ended\n", output);
    }
  }
}

// A wait that ends by its deadline leaves no handler behind that refers to
// it, and the descriptor stays the caller's.
TEST_F(HookedThread, DeadlinesEndWaitsCleanly) {
  int fds[2];
  ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
  OwnedFd read_end(fds[0]);
  OwnedFd write_end(fds[1]);
  bool posted_ran = false;
  net::post(ioc_, [&] { posted_ran = true; });
  const auto start = WaitClock::now();
  EXPECT_FALSE(WaitReadable(read_end.Get(), start + std::chrono::milliseconds(30)));
  EXPECT_GE(WaitClock::now() - start, std::chrono::milliseconds(30));
  EXPECT_TRUE(posted_ran);
  EXPECT_EQ(0u, ioc_.poll());
  EXPECT_NE(-1, ::fcntl(read_end.Get(), F_GETFD));

  ASSERT_TRUE(WriteAll(write_end.Get(), "x"));
  EXPECT_TRUE(WaitReadable(read_end.Get()));
  EXPECT_EQ(0u, ioc_.poll());

  posted_ran = false;
  net::post(ioc_, [&] { posted_ran = true; });
  const auto before_sleep = WaitClock::now();
  SleepFor(std::chrono::milliseconds(20));
  EXPECT_GE(WaitClock::now() - before_sleep, std::chrono::milliseconds(20));
  EXPECT_TRUE(posted_ran);
  EXPECT_EQ(0u, ioc_.poll());
}

}  // namespace
}  // namespace orvanta
