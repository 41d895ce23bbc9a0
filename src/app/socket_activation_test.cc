/*
 * Tests the three steps of socket activation: reading the variables, judging a descriptor, and
 * taking over descriptor 3. The first two run on plain values and on sockets made for the purpose.
 * The last needs a real socket on descriptor 3 and real environment variables, both shared by the
 * whole process, so the ActivationFd fixture sets the descriptor up and puts both back after each
 * test.
 */
#include "app/socket_activation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvanta {
namespace {

TEST(SocketActivation, FdCountFromEnvironment) {
  struct Case {
    const char* pid;
    const char* fds;
    pid_t self;
    int expected;
  };
  // The refusals come from different checks: the twenty-digit numbers exceed the 18 digits
  // ParseCount reads, while "5000" parses but is over the cap of 1024. "0" is well formed and
  // simply gives 0.
  const Case cases[] = {
      {"1234", "1", 1234, 1},
      {"1234", "2", 1234, 2},
      {"01234", "1", 1234, 1},  // leading zeros still name the process
      {"1234", "0", 1234, 0},
      {"1235", "1", 1234, 0},  // meant for another process (a parent)
      {nullptr, "1", 1234, 0},
      {"1234", nullptr, 1234, 0},
      {"", "1", 1234, 0},
      {"1234", "", 1234, 0},
      {"1234 ", "1", 1234, 0},
      {" 1234", "1", 1234, 0},
      {"+1234", "1", 1234, 0},
      {"1234", "-1", 1234, 0},
      {"1234", "1x", 1234, 0},
      {"1234", "99999999999999999999", 1234, 0},  // overlong
      {"99999999999999999999", "1", 1234, 0},
      {"1234", "5000", 1234, 0},  // beyond any sane descriptor count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActivationFdCount(c.pid, c.fds, c.self), c.expected)
        << "LISTEN_PID=" << (c.pid ? c.pid : "(unset)") << " LISTEN_FDS=" << (c.fds ? c.fds : "(unset)");
  }
}

// The port stays 0, so the kernel picks a free one and tests cannot collide on a number. The
// caller closes the descriptor. EXPECT is used because ASSERT needs a function returning void.
int LoopbackSocket(bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

TEST(SocketActivation, OnlyListeningTcpSocketsServe) {
  std::string err;
  int listening = LoopbackSocket(true);
  EXPECT_TRUE(IsListeningTcpSocket(listening, &err)) << err;

  // Bound but not listening, so it is turned down at the SO_ACCEPTCONN value.
  int bound = LoopbackSocket(false);
  EXPECT_FALSE(IsListeningTcpSocket(bound, &err));
  EXPECT_NE(err.find("not a listening socket"), std::string::npos) << err;

  // A pipe is no socket, so getsockopt itself fails; only the start of the message is checked, as
  // the rest comes from the system error.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(IsListeningTcpSocket(pipe_fds[0], &err));
  EXPECT_NE(err.find("descriptor"), std::string::npos) << err;

  // Listens and is a stream socket, so only the address family can rule it out.
  int unix_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr un{};
  un.sa_family = AF_UNIX;  // autobind to an abstract name
  ASSERT_EQ(::bind(unix_fd, &un, sizeof(sa_family_t)), 0);
  ASSERT_EQ(::listen(unix_fd, 1), 0);
  EXPECT_FALSE(IsListeningTcpSocket(unix_fd, &err));
  EXPECT_NE(err.find("not a TCP socket"), std::string::npos) << err;

  for (int fd : {listening, bound, pipe_fds[0], pipe_fds[1], unix_fd}) ::close(fd);
}

// Puts a listening socket on descriptor 3 for the duration of one test,
// keeping whatever the test runner had there.
class ActivationFd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy is numbered 10 or higher, out of the way of descriptor 3.
    saved_ = ::fcntl(kFirstActivationFd, F_DUPFD_CLOEXEC, 10);  // -1 when 3 was closed
    int listening = LoopbackSocket(true);
    // With 3 closed beforehand, the new socket may land there itself. dup2 onto the same number
    // does nothing and would leave close-on-exec set, so the flag is cleared directly.
    if (listening == kFirstActivationFd) {
      ::fcntl(listening, F_SETFD, 0);  // as a service manager passes it
    } else {
      ASSERT_EQ(::dup2(listening, kFirstActivationFd), kFirstActivationFd);  // clears CLOEXEC
      ::close(listening);
    }
  }
  // The variables go as well, because NoVariablesMeansNoSocket relies on finding them unset
  // whichever test ran before.
  void TearDown() override {
    ::close(kFirstActivationFd);
    if (saved_ >= 0) {
      ::dup3(saved_, kFirstActivationFd, 0);
      ::close(saved_);
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
  }
  int saved_ = -1;
};

TEST_F(ActivationFd, TakesSocketAndClearsEnvironment) {
  ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
  ::setenv("LISTEN_FDS", "1", 1);
  ::setenv("LISTEN_FDNAMES", "orvanta-helper.socket", 1);
  EXPECT_EQ(TakeActivationSocket(), kFirstActivationFd);
  EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
  EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
  // SetUp left the flag clear, so it can only have been set by the call.
  EXPECT_NE(::fcntl(kFirstActivationFd, F_GETFD) & FD_CLOEXEC, 0);
}

// The next pid up stands for some other process; the call must return before changing the
// variables or the descriptor's flag.
TEST_F(ActivationFd, ForeignPidLeavesEverythingAlone) {
  ::setenv("LISTEN_PID", std::to_string(::getpid() + 1).c_str(), 1);
  ::setenv("LISTEN_FDS", "1", 1);
  EXPECT_EQ(TakeActivationSocket(), -1);
  EXPECT_NE(std::getenv("LISTEN_PID"), nullptr);
  EXPECT_NE(std::getenv("LISTEN_FDS"), nullptr);
  EXPECT_EQ(::fcntl(kFirstActivationFd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(ActivationFd, PassedDescriptorThatIsNoListenerIsNotServed) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Replaces the fixture's listener on 3 with the pipe's read end, which dup2 leaves without
  // close-on-exec.
  ASSERT_EQ(::dup2(pipe_fds[0], kFirstActivationFd), kFirstActivationFd);
  ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
  ::setenv("LISTEN_FDS", "1", 1);
  EXPECT_EQ(TakeActivationSocket(), -1);
  EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);  // still not passed on
  EXPECT_NE(::fcntl(kFirstActivationFd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// A perfectly good listener sits on 3, yet without the variables it must be neither served nor
// marked: the descriptor could be anything the process holds.
TEST_F(ActivationFd, NoVariablesMeansNoSocket) {
  EXPECT_EQ(TakeActivationSocket(), -1);
  EXPECT_EQ(::fcntl(kFirstActivationFd, F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace orvanta
