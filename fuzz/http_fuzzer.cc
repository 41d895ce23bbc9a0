// Fuzzes the whole browser endpoint over loopback: the real server (two of
// them, with and without move coalescing, the first input byte picks which)
// runs on threads of this process, and each input is what a client sends on
// one TCP connection. The input's HTTP request, up to its blank line, goes
// first; when that request has no body, the answer is awaited (a WebSocket
// client must not send frames before the 101), then the rest (frames, or
// further requests) follows and the client ends its side. The server must
// then close the connection and end its connection thread; a hang is a
// finding. Messages reach input handlers over recording fake runners.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/utf8_text.h"
#include "fuzz/fuzz_support.h"
#include "input/input_handler.h"
#include "session/listener.h"
#include "session/origin_gate.h"
#include "session/session_context.h"
#include "session/status.h"
#include "tools/fake_runner.h"

namespace orvanta::fuzz {
namespace {

using Clock = std::chrono::steady_clock;

// How long the server may take to answer or to close. Far beyond what any
// input needs; reaching it means the server hangs.
constexpr std::chrono::seconds kHangLimit{30};
// How long to wait for an answer before sending the rest anyway.
constexpr std::chrono::seconds kAnswerWait{2};

// The threads of this process, from /proc.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// One listening server on an ephemeral loopback port, serving until the
// process ends.
struct Endpoint {
  explicit Endpoint(bool coalesce) : input(runner) {
    runner.installed = {"xdotool"};
    input.backend = backendXdotool;
    input.displayServer = displayX11;
    input.screenWidth = 1920;
    input.screenHeight = 1080;
    context.input = &input;
    context.monitor = &monitor;
    context.serverKey = "fuzz-key";
    context.origins = OriginGate::Create(OriginPolicy::kList, {"https://a.example", "null"}, "", nullptr);
    context.coalesceMoves = coalesce;

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    FUZZ_CHECK(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, SOMAXCONN) == 0 &&
                   ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
               "a loopback listener");
    port = ntohs(addr.sin_port);
    std::thread([this, fd] {
      std::string err;
      Serve("127.0.0.1", 0, context, &err, fd);
      FUZZ_CHECK(false, err.c_str());
    }).detach();
  }
  FakeRunner runner;
  InputHandler input;
  SystemMonitor monitor;
  SessionContext context;
  int port = 0;
};

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect to the server");
  return fd;
}

// Sends all of `bytes` while reading whatever the server answers meanwhile
// (so neither side blocks on a full buffer). False once the server has
// closed or reset the connection.
bool SendAll(int fd, std::string_view bytes, std::string* received) {
  while (!bytes.empty()) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    FUZZ_CHECK(::poll(&p, 1, static_cast<int>(kHangLimit.count() * 1000)) == 1, "server stalls");
    if (p.revents & POLLIN) {
      char buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      received->append(buf, static_cast<size_t>(n));
    }
    if (p.revents & (POLLERR | POLLHUP)) return false;
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  return true;
}

// Reads until the server closes, or until `until` returns true for what has
// arrived, or the deadline passes (false then).
template <typename Until>
bool ReadUntil(int fd, std::string* received, Clock::time_point deadline, Until until) {
  while (!until(*received)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;  // closed or reset
    received->append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool HasBodyHeader(std::string_view head) {
  const std::string lower = LowerAscii(head);
  return lower.find("content-length") != std::string::npos || lower.find("transfer-encoding") != std::string::npos;
}

}  // namespace
}  // namespace orvanta::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanta;
  using namespace orvanta::fuzz;
  QuietLog();
  static Endpoint plain(false);
  static Endpoint coalescing(true);
  static const int idle_threads = ThreadCount();
  if (size == 0) return 0;
  Endpoint& server = (data[0] & 1) ? coalescing : plain;
  std::string_view bytes = AsText(data + 1, size - 1);

  int fd = Connect(server.port);
  std::string received;
  size_t blank = bytes.find("\r\n\r\n");
  bool open = true;
  if (blank != std::string_view::npos) {
    std::string_view head = bytes.substr(0, blank + 4);
    bytes.remove_prefix(head.size());
    open = SendAll(fd, head, &received);
    if (open && !HasBodyHeader(head)) {
      // Every complete request without a body is answered; wait for the
      // answer's head before sending what follows it.
      ReadUntil(fd, &received, Clock::now() + kAnswerWait,
                [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; });
    }
  }
  if (open) open = SendAll(fd, bytes, &received);
  ::shutdown(fd, SHUT_WR);
  bool closed = ReadUntil(fd, &received, Clock::now() + kHangLimit, [](const std::string&) { return false; });
  FUZZ_CHECK(closed, "the server closes the connection after the client's end");
  ::close(fd);

  // The connection thread (and a session's helpers) end soon after the close.
  auto deadline = Clock::now() + kHangLimit;
  while (ThreadCount() > idle_threads) {
    FUZZ_CHECK(Clock::now() < deadline, "the connection thread ends");
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  server.runner.Clear();
  return 0;
}
