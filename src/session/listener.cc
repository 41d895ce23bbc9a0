#include "session/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <memory>

#include "base/log.h"
#include "base/posix_error.h"
#include "session/http_connection.h"
#include "session/pending_handshakes.h"

namespace orvanta {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

bool IsTemporaryAcceptError(int error_number) {
  switch (error_number) {
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
      return true;
  }
  return false;
}

bool OpenListener(const std::string& address, int port, int* fd_out, std::string* err) {
  std::string where = "listen tcp " + address + ":" + std::to_string(port);
  if (!IsValidPort(port)) {
    *err = where + ": invalid port";
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *err = where + ": invalid IPv4 address";
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = where + ": " + PosixError("socket", errno);
    return false;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *err = where + ": " + PosixError("bind", errno);
    ::close(fd);
    return false;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    *err = where + ": " + PosixError("listen", errno);
    ::close(fd);
    return false;
  }
  *fd_out = fd;
  return true;
}

// Accepts connections while the listening socket has any, and hands each to
// the HTTP side on a strand of its own. Accepting is done with accept4 so
// that every connection's descriptor is close-on-exec from the start. On the
// I/O thread only.
class Acceptor {
 public:
  Acceptor(net::io_context& ioc, std::shared_ptr<const SessionContext> ctx)
      : ioc_(ioc),
        acceptor_(ioc),
        backoff_timer_(ioc),
        ctx_(std::move(ctx)),
        pending_(std::make_shared<PendingHandshakes>()) {}

  bool Assign(int fd, std::string* err) {
    error_code ec;
    acceptor_.assign(tcp::v4(), fd, ec);
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) {
      *err = "listen socket: " + ec.message();
      return false;
    }
    return true;
  }

  void Start() { waitForConnection(); }

  // The error that ended accepting, once the I/O context has stopped.
  const std::string& Failure() const { return failure_; }

 private:
  void waitForConnection() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
      if (ec) {
        failure_ = "accept: " + ec.message();
        ioc_.stop();
        return;
      }
      acceptReady();
    });
  }

  void acceptReady() {
    for (;;) {
      int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        int error_number = errno;
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) break;
        if (error_number == EINTR || error_number == ECONNABORTED) continue;
        if (!IsTemporaryAcceptError(error_number)) {
          failure_ = PosixError("accept", error_number);
          ioc_.stop();
          return;
        }
        // Out of descriptors or memory: wait a little, longer each time,
        // and say so once until a connection is accepted again.
        if (!backing_off_) {
          backing_off_ = true;
          Logf("WARNING: cannot accept connections (%s); trying again, up to every second",
               PosixError("accept", error_number).c_str());
        }
        backoff_timer_.expires_after(backoff_);
        backoff_ = std::min(backoff_ * 2, std::chrono::milliseconds(1000));
        backoff_timer_.async_wait([this](error_code) { waitForConnection(); });
        return;
      }
      backoff_ = std::chrono::milliseconds(5);
      if (backing_off_) {
        backing_off_ = false;
        LogLine("Accepting connections again");
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      error_code ec;
      tcp::socket socket(net::make_strand(ioc_));
      socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        Logf("Connection setup failed: %s", ec.message().c_str());
        continue;
      }
      ServeHttpConnection(std::move(socket), ctx_, pending_);
    }
    waitForConnection();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer backoff_timer_;
  std::chrono::milliseconds backoff_{5};
  bool backing_off_ = false;  // since the last connection accepted
  std::shared_ptr<const SessionContext> ctx_;
  std::shared_ptr<PendingHandshakes> pending_;
  std::string failure_;
};

}  // namespace

bool IsValidPort(int64_t port) { return port >= 0 && port <= 65535; }

bool Serve(const std::string& address, int port, const SessionContext& context, std::string* err, int listen_fd) {
  int fd = listen_fd;
  if (fd >= 0) {
    // An inherited socket: keep it out of the programs the helper runs.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      *err = PosixError("listen socket", errno);
      return false;
    }
  } else if (!OpenListener(address, port, &fd, err)) {
    return false;
  }
  // Only this thread runs it, which lets Asio skip some locking of its own.
  // Never destroyed: session threads may post to it until the process ends.
  net::io_context& ioc = *new net::io_context(1);
  Acceptor acceptor(ioc, std::make_shared<const SessionContext>(context));
  if (!acceptor.Assign(fd, err)) return false;
  acceptor.Start();
  for (;;) {
    try {
      ioc.run();
      break;
    } catch (const std::exception& e) {
      // A handler that throws ends only its own operation.
      Logf("Connection failed: %s", e.what());
    }
  }
  *err = acceptor.Failure();
  return false;
}

}  // namespace orvanta
