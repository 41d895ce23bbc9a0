// The relay floor's process (bench/relay_tool.c) and the socket it reads its
// moves from. Owned and driven by one thread.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "basics.h"

namespace bench {

// The relay floor: relay_tool, started with the floor's environment, connected
// to this driver over loopback TCP; it runs the no-op as the floor loop does
// for each line it reads.
class RelayProcess {
 public:
  RelayProcess(const std::string& binary, const std::string& noop, Env env) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      die(std::string("relay listener: ") + std::strerror(errno));
    }
    std::vector<std::string> args = {binary, std::to_string(ntohs(addr.sin_port)), noop};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), env.get());
    if (rc != 0) die("cannot start " + binary + ": " + std::strerror(rc));
    {
      std::lock_guard<std::mutex> lock(g_live_mu);
      g_live.push_back(pid_);
    }
    fd_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (fd_ < 0) die(std::string("relay accept: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RelayProcess() {
    ::close(fd_);  // the relay ends at end of input
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid() const { return pid_; }
  void Send(const std::string& line) {
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      die(std::string("relay send: ") + std::strerror(errno));
    }
  }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
};

}  // namespace bench
