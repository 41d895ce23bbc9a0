#include "session/websocket_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/blocking_wait.h"
#include "base/log.h"
#include "session/context_wait_hook.h"
#include "session/message_codec.h"
#include "session/read_ahead_queue.h"
#include "session/session.h"

namespace orvanta {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using beast::error_code;

// Largest inbound message; a larger one ends its session with close code 1009.
constexpr std::uint64_t kMaxMessageBytes = 1 << 20;

// Outgoing messages that may wait for a peer that does not read; a Send past
// it fails.
constexpr size_t kMaxQueuedWrites = 1024;

// After the helper has closed with an error code, what it still reads and
// discards (so that a peer that is still sending sees the close frame, not a
// reset) before it closes the socket.
constexpr std::chrono::seconds kLingerTime{2};
constexpr size_t kLingerBytes = 16 << 20;

// The stream under the WebSocket layer: a TCP socket whose writes can be
// captured instead of sent, and that can answer a close frame without a
// status code with one that has none. Beast writes its own handshake answer
// (with a Server header we do not send) and always answers a close with a
// code (1000 for none); the connection captures the first and edits it, and
// has the second rewritten here.
class ServerStream {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit ServerStream(tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() { return socket_.get_executor(); }
  tcp::socket& Socket() { return socket_; }
  void Capture(std::string* into) { capture_ = into; }
  // The next close frame that Beast writes answers one without a status code.
  void AnswerCloseWithoutCode() { empty_close_answer_ = true; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return socket_.read_some(buffers);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return socket_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    if (capture_ == nullptr) return socket_.write_some(buffers, ec);
    ec = {};
    std::size_t n = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::const_buffer b(*it);
      capture_->append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (empty_close_answer_ && isCloseFrame1000(buffers)) {
      // Beast's answer 1000 to a close without a code becomes a close without
      // one. Beast is told that its four bytes were written.
      empty_close_answer_ = false;
      static const unsigned char kEmptyClose[2] = {0x88, 0x00};
      auto ex = net::get_associated_executor(handler, socket_.get_executor());
      net::async_write(socket_, net::buffer(kEmptyClose),
                       net::bind_executor(ex, [h = std::forward<Handler>(handler)](error_code ec, std::size_t) mutable {
                         std::move(h)(ec, ec ? 0 : 4);
                       }));
      return;
    }
    socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  // An unmasked final close frame carrying only the code 1000.
  template <class Buffers>
  static bool isCloseFrame1000(const Buffers& buffers) {
    static const unsigned char kFrame[4] = {0x88, 0x02, 0x03, 0xE8};
    unsigned char got[4];
    size_t n = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::const_buffer b(*it);
      if (n + b.size() > sizeof got) return false;
      std::memcpy(got + n, b.data(), b.size());
      n += b.size();
    }
    return n == sizeof got && std::memcmp(got, kFrame, sizeof got) == 0;
  }

  tcp::socket socket_;
  std::string* capture_ = nullptr;
  bool empty_close_answer_ = false;
};

// What follows a WebSocket close: our side of the TCP connection stops
// sending, and the read that saw the close fails at once. The connection
// closes the socket itself when its session ends; Beast's default would first
// wait for the browser to end the TCP connection.
[[maybe_unused]] void teardown(beast::role_type, ServerStream& stream, error_code& ec) {
  stream.Socket().shutdown(tcp::socket::shutdown_send, ec);
  ec = {};
}
template <class Handler>
void async_teardown(beast::role_type, ServerStream& stream, Handler&& handler) {
  error_code ignored;
  stream.Socket().shutdown(tcp::socket::shutdown_send, ignored);
  net::post(stream.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

// Closing the stream when Beast fails it or a timer expires.
void beast_close_socket(ServerStream& stream) {
  error_code ignored;
  stream.Socket().close(ignored);
}

// Removes the Server header line from a captured handshake answer.
std::string WithoutServerHeader(const std::string& answer) {
  std::string out;
  size_t pos = 0;
  while (pos < answer.size()) {
    size_t end = answer.find("\r\n", pos);
    end = (end == std::string::npos) ? answer.size() : end + 2;
    std::string_view line(answer.data() + pos, end - pos);
    bool server = line.size() >= 7 && (line.substr(0, 7) == "Server:" || line.substr(0, 7) == "server:");
    if (!server) out.append(line);
    pos = end;
  }
  return out;
}

// One session's connection after the upgrade, and the I/O context it runs
// on: the session thread alone runs it, in the session's loop while it waits
// for a message and through its wait hook while a message is handled, so
// reads, writes and their completions all happen on that thread. Send and
// Close may be called from any thread; they post to the context, or, once
// the session thread has finished with it, fail at once.
class WebSocketConnection : public SessionConnection, public std::enable_shared_from_this<WebSocketConnection> {
 public:
  explicit WebSocketConnection(bool coalesce_moves)
      : work_(net::make_work_guard(ioc_)),
        ws_(tcp::socket(ioc_)),
        queue_(coalesce_moves ? std::make_unique<ReadAheadQueue>() : nullptr),
        linger_timer_(ioc_) {}

  net::io_context& Context() { return ioc_; }

  // Takes the accepted socket `fd` (the HTTP side has read nothing past the
  // request) and writes the 101 answer to the upgrade whose
  // Sec-WebSocket-Key is `key`. False, logged as "WebSocket upgrade failed:
  // %v", when the answer could not be made or written.
  bool Open(int fd, const std::string& key) {
    error_code ec;
    socket().assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      Logf("WebSocket upgrade failed: %s", ec.message().c_str());
      return false;
    }
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close && ws_.reason().code == websocket::close_code::none) {
        ws_.next_layer().AnswerCloseWithoutCode();
      }
    });
    // The handshake checks have decided; Beast is shown a request that holds
    // exactly what it needs to see (a browser's upgrade may split Connection
    // over several fields, which Beast would refuse).
    http::request<http::empty_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, key);
    std::string answer;
    ws_.next_layer().Capture(&answer);
    ws_.accept(req, ec);
    ws_.next_layer().Capture(nullptr);
    if (!ec) {
      answer = WithoutServerHeader(answer);
      bool written = false;
      net::async_write(socket(), net::buffer(answer), [&](error_code e, std::size_t) {
        written = true;
        ec = e;
      });
      RunUntil(ioc_, [&] { return written; });
    }
    if (ec) {
      Logf("WebSocket upgrade failed: %s", ec.message().c_str());
      closeSocket();
      return false;
    }
    return true;
  }

  void Send(std::string payload, SendDone done) override {
    {
      std::lock_guard<std::mutex> lock(post_mutex_);
      if (!finished_) {
        net::post(ioc_, [self = shared_from_this(), payload = std::move(payload), done = std::move(done)]() mutable {
          self->queueWrite(std::move(payload), std::move(done));
        });
        return;
      }
    }
    if (done) done("connection closed");
  }

  // While the person at the desktop is asked about the page's origin:
  // reads and drops what the page sends (answering its pings and its close),
  // and sends nothing. True once the origin is approved, with a read left in
  // flight for the session; false, logged, when it is refused (the page is
  // sent a close 1008 with the verdict's reason) or the page left first.
  // Session thread, before the session.
  bool AwaitApproval(PendingApproval& approval) {
    approval.OnDecided([self = shared_from_this()] {
      std::lock_guard<std::mutex> lock(self->post_mutex_);
      if (!self->finished_) net::post(self->ioc_, [self] { self->approval_ready_ = true; });
    });
    discarding_ = true;
    readNext();
    while (!approval_ready_ && !read_failure_ && RunOneHandler(ioc_)) {
    }
    if (!approval_ready_) {
      Logf("Browser left before its origin was approved: %s",
           read_failure_ ? read_failure_->c_str() : "the connection stopped");
      return false;
    }
    const UpgradeVerdict verdict = approval.Verdict().value_or(UpgradeVerdict{});
    if (verdict.status != 0) {
      Logf("Browser refused: %s (closed with 1008)", verdict.reason.c_str());
      closeWithPolicyViolation(verdict.closeReason);
      return false;
    }
    discarding_ = false;
    Logf("Browser origin: %s", BrowserTextForLog(approval.Origin()).c_str());
    if (dropped_ > 0) {
      Logf("Dropped %llu messages sent before the origin was approved", static_cast<unsigned long long>(dropped_));
    }
    return true;
  }

  bool Next(QueuedMessage* out, std::string* failure) override {
    if (queue_) return nextReadAhead(out, failure);
    if (!read_failure_) {
      has_message_ = false;
      // The read that AwaitApproval left, or a new one.
      if (!read_in_flight_) readNext();
      RunUntil(ioc_, [this] { return has_message_ || read_failure_.has_value(); });
      if (has_message_) {
        *out = std::move(message_);
        return true;
      }
    }
    *failure = read_failure_ ? *read_failure_ : "the connection stopped";
    return false;
  }

  uint64_t SkippedMoves() override { return queue_ ? queue_->Skipped() : 0; }
  uint64_t MergedWheelSteps() override { return queue_ ? queue_->MergedWheelSteps() : 0; }

  void Close() override {
    std::lock_guard<std::mutex> lock(post_mutex_);
    if (finished_) return;
    net::post(ioc_, [self = shared_from_this()] {
      self->closed_ = true;
      self->failQueuedWrites("connection closed");
      if (!self->lingering_) self->closeSocket();
    });
  }

  // The session has ended (or never began): closes the connection and runs
  // the context until nothing is left to do (the writes in flight fail, a
  // linger ends), then fails every later Send at once. Session thread, last.
  void Finish() {
    Close();
    work_.reset();
    runUntilIdle();
    {
      std::lock_guard<std::mutex> lock(post_mutex_);
      finished_ = true;
    }
    // What other threads posted before that.
    ioc_.restart();
    runUntilIdle();
  }

 private:
  struct Write {
    std::string payload;
    SendDone done;
  };

  tcp::socket& socket() { return ws_.next_layer().Socket(); }

  void runUntilIdle() {
    RunUntil(ioc_, [] { return false; });
  }

  // Reads ahead into the queue while its policy lets the reader read; the
  // handler only stores what it read.
  bool nextReadAhead(QueuedMessage* out, std::string* failure) {
    if (!reading_) {
      reading_ = true;
      queue_->SetResume([this] { readNext(); });
      if (!read_in_flight_) readNext();
    } else {
      queue_->Done();
    }
    if (!RunUntil(ioc_, [this] { return queue_->Ready(); })) {
      *failure = "the connection stopped";
      return false;
    }
    return queue_->Next(out, failure);
  }

  void readNext() {
    if (closed_) {
      onRead(net::error::operation_aborted);
      return;
    }
    payload_.clear();
    buffer_.emplace(payload_);
    read_in_flight_ = true;
    ws_.async_read(*buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(const error_code& ec) {
    read_in_flight_ = false;
    if (ec) {
      if (sentCloseWithError(ec)) linger();
      std::string why = describeReadError(ec);
      if (queue_ && !discarding_) {
        queue_->Fail(std::move(why));
      } else {
        read_failure_ = std::move(why);
      }
      return;
    }
    if (discarding_) {
      ++dropped_;
      readNext();
      return;
    }
    if (!queue_) {
      message_ = DecodeForQueue(payload_);
      has_message_ = true;
    } else if (queue_->Push(DecodeForQueue(payload_))) {
      readNext();
    }
  }

  void queueWrite(std::string payload, SendDone done) {
    if (closed_) {
      if (done) done("connection closed");
      return;
    }
    if (outbox_.size() >= kMaxQueuedWrites) {
      if (done) done("too many messages waiting to be written");
      return;
    }
    outbox_.push_back({std::move(payload), std::move(done)});
    if (outbox_.size() == 1) writeNext();
  }

  void writeNext() {
    ws_.async_write(net::buffer(outbox_.front().payload),
                    [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
  }

  void onWrite(const error_code& ec) {
    if (outbox_.empty()) return;  // failed by Close while in flight
    if (ec && ec != net::error::operation_aborted && !write_error_) write_error_ = ec;
    SendDone done = std::move(outbox_.front().done);
    outbox_.pop_front();
    if (done) done(ec ? ec.message() : std::string());
    if (!outbox_.empty()) writeNext();
  }

  void failQueuedWrites(const std::string& why) {
    // The write in flight, if any, stays: its completion takes it out.
    while (outbox_.size() > 1) {
      SendDone done = std::move(outbox_.back().done);
      outbox_.pop_back();
      if (done) done(why);
    }
  }

  // Reads and discards what the peer still sends after a close that the
  // helper began, for a bounded time and amount, so that the peer reads the
  // close frame before the socket is closed.
  void linger() {
    lingering_ = true;
    drain_.resize(64 << 10);
    linger_timer_.expires_after(kLingerTime);
    linger_timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->endLinger();
    });
    drainSome();
  }

  void drainSome() {
    socket().async_read_some(net::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (!self->lingering_) return;
      self->drained_ += n;
      if (ec || self->drained_ >= kLingerBytes) {
        self->endLinger();
      } else {
        self->drainSome();
      }
    });
  }

  void endLinger() {
    if (!lingering_) return;
    lingering_ = false;
    linger_timer_.cancel();
    drain_ = {};
    if (closed_) {
      closeSocket();
    } else {
      // The session has not ended yet: stop the drain read; Close closes.
      error_code ignored;
      socket().cancel(ignored);
    }
  }

  void closeSocket() {
    error_code ignored;
    socket().close(ignored);
  }

  // Sends a close frame with code 1008 and `reason`, and waits for the
  // page's answer for at most the linger time.
  void closeWithPolicyViolation(const std::string& reason) {
    bool done = false;
    linger_timer_.expires_after(kLingerTime);
    linger_timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->closeSocket();
    });
    ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, reason),
                    [&done](error_code) { done = true; });
    while (!done && RunOneHandler(ioc_)) {
    }
    linger_timer_.cancel();
  }

  // True for the read failures after which Beast has sent a close frame with
  // an error code of its own.
  static bool sentCloseWithError(const error_code& ec) {
    return ec == websocket::error::message_too_big || ec == websocket::error::bad_frame_payload ||
           ec == websocket::condition::protocol_violation;
  }

  // The text of the session's end line: closed by the page (with its
  // code), reset by the peer, closed by the helper, or the error's text.
  std::string describeReadError(const error_code& ec) {
    // Beast hands a connection's first failure to whichever operation meets
    // it first and fails the others with operation_aborted: when a write met
    // it, that is what ended the session.
    if (ec == net::error::operation_aborted) {
      if (write_error_) return describeReadError(write_error_);
      if (closed_) return "closed by the helper";
    }
    if (ec == net::error::connection_reset || ec == net::error::broken_pipe) {
      return "connection reset by the peer";
    }
    if (ec == websocket::error::closed) {
      const websocket::close_reason& reason = ws_.reason();
      if (reason.code == websocket::close_code::none) return "close frame received (no status)";
      std::string text = "close " + std::to_string(reason.code) + " received";
      if (!reason.reason.empty()) {
        text += ": " + EscapeForLog(std::string(reason.reason.data(), reason.reason.size()));
      }
      return text;
    }
    if (ec == websocket::error::message_too_big) {
      return "message larger than " + std::to_string(kMaxMessageBytes) + " bytes (closed with 1009)";
    }
    if (ec == websocket::error::bad_frame_payload) {
      return ec.message() + " (closed with 1007)";
    }
    if (ec == websocket::condition::protocol_violation) {
      return ec.message() + " (closed with 1002)";
    }
    if (ec == net::error::eof || ec == http::error::end_of_stream) {
      return "connection closed without a close frame";
    }
    return ec.message();
  }

  net::io_context ioc_{1};                                         // run by the session thread only
  net::executor_work_guard<net::io_context::executor_type> work_;  // until Finish
  websocket::stream<ServerStream> ws_;
  // Without coalescing: the message just read, or why reading failed.
  bool has_message_ = false;
  QueuedMessage message_;
  std::optional<std::string> read_failure_;
  // Until the origin is approved: messages are read and dropped.
  bool discarding_ = false;
  uint64_t dropped_ = 0;
  bool approval_ready_ = false;  // the verdict is there (set by a posted handler)
  bool read_in_flight_ = false;
  // With coalescing: what was read ahead; reading_ once the first read began.
  std::unique_ptr<ReadAheadQueue> queue_;
  bool reading_ = false;
  // The message being read.
  std::string payload_;
  std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> buffer_;
  std::deque<Write> outbox_;  // the front one is being written
  error_code write_error_;    // the first write that failed, unless aborted
  bool closed_ = false;
  bool lingering_ = false;
  size_t drained_ = 0;
  std::vector<char> drain_;
  net::steady_timer linger_timer_;
  std::mutex post_mutex_;
  bool finished_ = false;  // under post_mutex_: nothing runs the context any more
};

// An upgrade whose session cannot start (out of descriptors, memory or
// threads): answered with 503 when the socket still takes the few bytes, and
// closed, so that the client learns of it and no socket is left behind.
void RefuseUpgrade(int fd, const std::string& why) {
  Logf("WebSocket upgrade failed: the session cannot start: %s", why.c_str());
  static constexpr std::string_view kAnswer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 19\r\nConnection: close\r\n\r\nService Unavailable";
  // The socket is non-blocking: a fresh connection's send buffer takes this
  // at once, or the answer is left out.
  (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// A session's whole life on the session thread: the 101 answer, the session,
// and the connection's end. The wait hook lets every wait of the session
// (tool runs included) keep the connection's writes going.
void ServeWebSocket(int fd, const std::string& key, const SessionContext& ctx,
                    const std::shared_ptr<PendingApproval>& approval) {
  std::shared_ptr<WebSocketConnection> conn;
  try {
    // The session's own I/O context takes descriptors of its own.
    conn = std::make_shared<WebSocketConnection>(ctx.coalesceMoves);
  } catch (const std::exception& e) {
    RefuseUpgrade(fd, e.what());
    return;
  }
  ContextWaitHook hook(conn->Context());
  ScopedWaitHook installed(&hook);
  struct Finish {
    WebSocketConnection& conn;
    ~Finish() { conn.Finish(); }
  } finish{*conn};
  if (!conn->Open(fd, key)) return;
  if (approval && !conn->AwaitApproval(*approval)) return;
  RunSession(conn, ctx);
}

}  // namespace

void AcceptWebSocket(tcp::socket socket, const std::string& key, std::shared_ptr<const SessionContext> ctx,
                     std::shared_ptr<PendingApproval> approval) {
  // The socket leaves the shared I/O context for the session's own.
  error_code ec;
  const int fd = socket.release(ec);
  if (ec) {
    Logf("WebSocket upgrade failed: %s", ec.message().c_str());
    error_code ignored;
    socket.close(ignored);
    return;
  }
  std::string err;
  if (!StartSessionThread([fd, key, ctx, approval] { ServeWebSocket(fd, key, *ctx, approval); }, &err)) {
    RefuseUpgrade(fd, "no thread: " + err);
  }
}

}  // namespace orvanta
