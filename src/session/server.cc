// The HTTP and WebSocket side of the browser endpoint. This is the only file
// that includes Beast: the accept loop, the per-connection HTTP handling, the
// opening handshake and the session with its message loop.
//
// Threads of one session: the connection thread (HTTP, handshake, the message
// loop and every injection call), an I/O thread that runs the connection's own
// io_context (all WebSocket reads and writes after the handshake are
// asynchronous operations on it, so Beast's pong and close replies coordinate
// with our writes), and the statistics thread of StatsSender. With move
// coalescing on, a reader thread of its own reads and decodes messages ahead
// of the connection thread's handling.
#include "session/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/posix_error.h"
#include "session/handshake.h"
#include "session/message_codec.h"
#include "session/move_queue.h"
#include "session/status.h"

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

// Largest HTTP request header accepted; a larger one is answered 431 and the
// connection closed. A browser's handshake needs a small fraction of it.
constexpr std::uint32_t kMaxHeaderBytes = 16 << 10;

// The stream under the WebSocket layer: a TCP socket whose writes can be
// captured instead of sent. Beast writes its own handshake answer (with a
// Server header we do not send); the session captures it, edits it and sends
// the result itself.
class CapturingStream {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit CapturingStream(tcp::socket socket) : socket_(std::move(socket)) {}

  executor_type get_executor() { return socket_.get_executor(); }
  tcp::socket& socket() { return socket_; }
  void Capture(std::string* into) { capture_ = into; }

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
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::const_buffer b(*it);
      capture_->append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  tcp::socket socket_;
  std::string* capture_ = nullptr;
};

// What follows a WebSocket close: our side of the TCP connection stops
// sending, and the read that saw the close fails at once. The session closes
// the socket itself at the end of its clean-up; Beast's default would first
// wait for the browser to end the TCP connection.
[[maybe_unused]] void teardown(beast::role_type, CapturingStream& stream, error_code& ec) {
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  ec = {};
}
template <class Handler>
void async_teardown(beast::role_type, CapturingStream& stream, Handler&& handler) {
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  net::post(stream.get_executor(),
            beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

// Closing the stream when Beast fails it or a timer expires.
void beast_close_socket(CapturingStream& stream) {
  error_code ignored;
  stream.socket().close(ignored);
}

// One browser connection after the handshake: the WebSocket stream, its
// io_context and I/O thread, and the writeMutex under which every message is
// written. Read and ServeMessages are for one thread only (the connection
// thread, or the session's reader when moves are coalesced), one call at a
// time; WriteMessage for any thread.
class Connection : public MessageWriter {
 public:
  explicit Connection(int fd) : ws_(tcp::socket(ioc_, tcp::v4(), fd)) {}
  ~Connection() override { Close(); }

  websocket::stream<CapturingStream>& ws() { return ws_; }
  tcp::socket& socket() { return ws_.next_layer().socket(); }

  // Starts the I/O thread; from here on the stream is only touched there.
  bool StartIo(std::string* err) {
    try {
      io_thread_ = std::thread([this] {
        for (;;) {
          try {
            ioc_.run();
            return;
          } catch (const std::exception& e) {
            Logf("Session I/O error: %s", e.what());
            // The read in flight, if any, may never complete now: end it, so
            // the session ends instead of waiting forever.
            {
              std::lock_guard<std::mutex> lock(read_mutex_);
              read_ec_ = net::error::operation_aborted;
              read_done_ = true;
            }
            read_cv_.notify_one();
          }
        }
      });
    } catch (const std::system_error& e) {
      *err = e.what();
      return false;
    }
    std::lock_guard<std::mutex> lock(write_mutex_);
    open_ = true;
    return true;
  }

  // Reads one whole message (text or binary) into *payload, replacing what it
  // held; its storage is reused, so a caller that keeps one string across reads
  // allocates nothing per message. False with the cause in *err.
  //
  // The read runs on the I/O thread like every other stream operation; this
  // thread waits for it on a completion slot that lives as long as the
  // connection, so a message costs no allocation for the hand-over and no
  // copy of its payload. Only one read is ever in flight and none is started
  // ahead of the caller's request: unread messages stay in the socket.
  bool Read(std::string* payload, std::string* err) {
    payload->clear();
    auto buffer = net::dynamic_buffer(*payload);
    {
      std::lock_guard<std::mutex> lock(read_mutex_);
      read_done_ = false;
    }
    net::post(ioc_, [this, &buffer] {
      ws_.async_read(buffer, [this](error_code ec, std::size_t) {
        {
          std::lock_guard<std::mutex> lock(read_mutex_);
          read_ec_ = ec;
          read_done_ = true;
        }
        read_cv_.notify_one();
      });
    });
    error_code ec;
    {
      std::unique_lock<std::mutex> lock(read_mutex_);
      read_cv_.wait(lock, [this] { return read_done_; });
      ec = read_ec_;
    }
    if (ec) {
      payload->clear();
      *err = DescribeReadError(ec);
      return false;
    }
    return true;
  }

  // Reads messages one after another and calls `handle` with each on the I/O
  // thread itself, starting the next read only once `handle` has returned,
  // until a read fails; returns then with the failure's text in *err. Handling
  // where the read completes spares every message the hand-over to another
  // thread and back (two thread wake-ups and the locking around them), which
  // is most of what the session adds to an event's cost. `handle` must not
  // throw and must not write to this connection: writes from other threads
  // wait while it runs.
  void ServeMessages(const std::function<void(const std::string&)>& handle, std::string* err) {
    {
      std::lock_guard<std::mutex> lock(read_mutex_);
      read_done_ = false;
    }
    net::post(ioc_, [this, &handle] { ServeNext(handle); });
    error_code ec;
    {
      std::unique_lock<std::mutex> lock(read_mutex_);
      read_cv_.wait(lock, [this] { return read_done_; });
      ec = read_ec_;
    }
    *err = DescribeReadError(ec);
  }

  bool WriteMessage(const std::string& payload, std::string* err) override {
    return WriteBuiltMessage([&] { return payload; }, err);
  }

  bool WriteBuiltMessage(const std::function<std::string()>& build, std::string* err) override {
    if (ioc_.get_executor().running_in_this_thread()) {
      // The I/O thread would wait for itself.
      *err = "cannot write from the connection's own I/O thread";
      return false;
    }
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (!open_) {
      *err = "connection closed";
      return false;
    }
    std::string payload = build();
    std::promise<error_code> done;
    net::post(ioc_, [&] {
      ws_.async_write(net::buffer(payload), [&](error_code ec, std::size_t) { done.set_value(ec); });
    });
    error_code ec = done.get_future().get();
    if (ec) {
      *err = ec.message();
      return false;
    }
    return true;
  }

  // Closes the TCP connection at once, without a close frame, and ends the
  // I/O thread. Later writes fail.
  void Close() {
    // Closing the socket first aborts a write that the peer is not reading,
    // so taking writeMutex below cannot wait forever.
    if (io_thread_.joinable()) {
      net::post(ioc_, [this] { CloseSocket(); });
    } else {
      CloseSocket();
    }
    {
      std::lock_guard<std::mutex> lock(write_mutex_);
      open_ = false;
    }
    work_.reset();
    if (io_thread_.joinable()) io_thread_.join();
  }

 private:
  // One step of ServeMessages, on the I/O thread.
  void ServeNext(const std::function<void(const std::string&)>& handle) {
    serve_payload_.clear();
    serve_buffer_.emplace(serve_payload_);
    ws_.async_read(*serve_buffer_, [this, &handle](error_code ec, std::size_t) {
      if (ec) {
        {
          std::lock_guard<std::mutex> lock(read_mutex_);
          read_ec_ = ec;
          read_done_ = true;
        }
        read_cv_.notify_one();
        return;
      }
      handle(serve_payload_);
      ServeNext(handle);
    });
  }

  void CloseSocket() {
    error_code ignored;
    socket().close(ignored);
  }

  std::string DescribeReadError(const error_code& ec) {
    if (ec == websocket::error::closed) {
      const websocket::close_reason& reason = ws_.reason();
      if (reason.code == websocket::close_code::none) return "close frame received (no status)";
      std::string text = "close " + std::to_string(reason.code) + " received";
      if (!reason.reason.empty()) text += ": " + EscapeForLog(std::string(reason.reason.data(), reason.reason.size()));
      return text;
    }
    if (ec == websocket::error::message_too_big) {
      return "message larger than " + std::to_string(kMaxMessageBytes) +
             " bytes (closed with 1009)";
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

  // Only the I/O thread runs it (other threads just post to it), which lets
  // Asio skip some locking of its own work.
  net::io_context ioc_{1};
  net::executor_work_guard<net::io_context::executor_type> work_{ioc_.get_executor()};
  websocket::stream<CapturingStream> ws_;
  std::thread io_thread_;
  std::mutex write_mutex_;  // writeMutex: one whole message at a time
  bool open_ = false;
  // The completion slot of the one read in flight, set on the I/O thread.
  std::mutex read_mutex_;  // guards read_done_ and read_ec_
  std::condition_variable read_cv_;
  bool read_done_ = false;
  error_code read_ec_;
  // The message being read by ServeMessages; I/O thread only.
  std::string serve_payload_;
  std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>>
      serve_buffer_;
};

// A writer for callbacks that may outlive their session: it fails once the
// session's connection is gone.
class WeakWriter : public MessageWriter {
 public:
  explicit WeakWriter(std::weak_ptr<Connection> connection) : connection_(std::move(connection)) {}
  bool WriteMessage(const std::string& payload, std::string* err) override {
    if (auto c = connection_.lock()) return c->WriteMessage(payload, err);
    *err = "connection closed";
    return false;
  }

 private:
  std::weak_ptr<Connection> connection_;
};

using Request = http::request<http::string_body>;

std::string JoinFields(const Request& req, http::field name) {
  std::string out;
  for (auto it = req.find(name); it != req.end() && it->name() == name; ++it) {
    if (!out.empty()) out += ", ";
    out.append(it->value());
  }
  return out;
}

UpgradeRequest ToUpgradeRequest(const Request& req) {
  UpgradeRequest r;
  r.method = std::string(req.method_string());
  r.connection = JoinFields(req, http::field::connection);
  r.upgrade = JoinFields(req, http::field::upgrade);
  r.version = JoinFields(req, http::field::sec_websocket_version);
  if (auto it = req.find(http::field::sec_websocket_key); it != req.end()) {
    r.key = std::string(it->value());
  }
  if (auto it = req.find(http::field::origin); it != req.end()) {
    r.origin = std::string(it->value());
  }
  return r;
}

// Writes a short plain-text answer; false when the connection should close.
bool WriteResponse(tcp::socket& socket, const Request& req, int status, bool websocket_version,
                   const std::string& location = "") {
  http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
  if (!location.empty()) {
    res.set(http::field::location, location);
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = "<a href=\"" + location + "\">Moved Permanently</a>.\n";
  } else {
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = ReasonPhrase(status);
  }
  if (websocket_version) res.set(http::field::sec_websocket_version, "13");
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  error_code ec;
  http::write(socket, res, ec);
  return !ec && req.keep_alive();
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

enum class UpgradeOutcome { kRefused, kClosed, kUpgraded };

// Step 1 of a session: the opening handshake. kRefused: an HTTP error was
// answered and the connection may serve another request; kClosed: the
// connection is finished.
UpgradeOutcome Upgrade(Connection& conn, const Request& req, const beast::flat_buffer& pending,
                       const SessionContext& ctx, bool* keep_alive) {
  *keep_alive = false;
  UpgradeVerdict verdict = CheckUpgrade(ToUpgradeRequest(req), ctx.allowedOrigins);
  if (verdict.status != 0) {
    Logf("WebSocket upgrade failed: %s", verdict.reason.c_str());
    *keep_alive = WriteResponse(conn.socket(), req, verdict.status, true);
    return UpgradeOutcome::kRefused;
  }
  error_code ec;
  std::size_t waiting = conn.socket().available(ec);
  if (pending.size() > 0 || waiting > 0) {
    LogLine("WebSocket upgrade failed: client sent data before the handshake was complete");
    return UpgradeOutcome::kClosed;
  }

  auto& ws = conn.ws();
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);
  ws.text(true);
  std::string answer;
  ws.next_layer().Capture(&answer);
  ws.accept(req, ec);
  ws.next_layer().Capture(nullptr);
  if (ec) {
    // Refusals of the WebSocket layer itself, such as an HTTP/1.0 request.
    Logf("WebSocket upgrade failed: %s", ec.message().c_str());
    *keep_alive = WriteResponse(conn.socket(), req, 400, true);
    return UpgradeOutcome::kRefused;
  }
  net::write(conn.socket(), net::buffer(WithoutServerHeader(answer)), ec);
  if (ec) {
    Logf("WebSocket upgrade failed: %s", ec.message().c_str());
    return UpgradeOutcome::kClosed;
  }
  return UpgradeOutcome::kUpgraded;
}

void Dispatch(const SessionContext& ctx, const InputMessage& msg) {
  if (msg.Type == "key") {
    if (ctx.input) ctx.input->HandleKey(msg);
  } else if (msg.Type == "mouse") {
    if (ctx.input) ctx.input->HandleMouse(msg);
  } else if (msg.Type == "control") {
    Logf("Control: %s", EscapeForLog(msg.Action).c_str());
  } else if (msg.Type == "clipboard") {
    if (msg.Action == "type" && !msg.Text.empty()) {
      Logf("Clipboard type: %zu chars", msg.Text.size());
      if (ctx.input) ctx.input->HandleType(msg.Text);
    }
  } else {
    Logf("Unknown message type: %s", EscapeForLog(msg.Type).c_str());
  }
}

QueuedMessage DecodeForQueue(const std::string& payload) {
  QueuedMessage m;
  m.payloadBytes = payload.size();
  try {
    m.decoded = DecodeInputMessage(payload, &m.message, &m.parseError);
  } catch (const std::exception& e) {
    m.decoded = false;
    m.parseError = e.what();
  }
  return m;
}

// Reads one session's messages ahead of their handling: a reader thread
// decodes them into a MoveQueue, and stops reading while the queue is full so
// that the socket pushes back on the browser; the connection thread takes
// them out with Next, stale pointer moves skipped.
class ReadAhead {
 public:
  explicit ReadAhead(Connection& conn) : conn_(conn) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    if (reader_.joinable()) reader_.join();
  }

  bool Start(std::string* err) {
    try {
      reader_ = std::thread([this] { ReadLoop(); });
    } catch (const std::system_error& e) {
      *err = e.what();
      return false;
    }
    return true;
  }

  // The next message to handle. False once the read has failed and every
  // message read before the failure has been taken; *failure is then its text.
  bool Next(QueuedMessage* out, std::string* failure) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || failed_; });
    if (queue_.Pop(out, &dropped_)) {
      room_.notify_one();
      return true;
    }
    *failure = failure_;
    return false;
  }

  // Pointer moves skipped so far.
  int dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

 private:
  void ReadLoop() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return queue_.HasRoomFor(0); });
      }
      std::string err;
      if (!conn_.Read(&payload_, &err)) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        failure_ = err;
        ready_.notify_one();
        return;
      }
      QueuedMessage m = DecodeForQueue(payload_);
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return queue_.HasRoomFor(m.payloadBytes); });
      queue_.Push(std::move(m));
      ready_.notify_one();
    }
  }

  Connection& conn_;
  std::string payload_;  // the message being read; reader thread only
  std::thread reader_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable ready_;  // a message was queued, or the read failed
  std::condition_variable room_;   // a message was taken out
  MoveQueue queue_;
  int dropped_ = 0;
  bool failed_ = false;
  std::string failure_;
};

// The message loop with read-ahead and move coalescing. Returns the read
// failure's text in *failure once every message before it has been handled.
// False, with nothing read, when the reader cannot start.
bool RunCoalescingLoop(Connection& conn, const SessionContext& ctx, std::string* failure) {
  ReadAhead reader(conn);
  std::string err;
  if (!reader.Start(&err)) {
    Logf("Read-ahead failed to start: %s", err.c_str());
    return false;
  }
  QueuedMessage m;
  while (reader.Next(&m, failure)) {
    try {
      if (!m.decoded) {
        Logf("Parse error: %s", m.parseError.c_str());
        continue;
      }
      Dispatch(ctx, m.message);
    } catch (const std::exception& e) {
      Logf("Message handling failed: %s", e.what());
    }
  }
  if (int dropped = reader.dropped(); dropped > 0) Logf("Coalesced %d pointer moves", dropped);
  return true;
}

// Steps 2 to 15 of a session, after a successful upgrade.
void RunSession(const std::shared_ptr<Connection>& conn, const SessionContext& ctx) {
  std::string err;
  if (!conn->StartIo(&err)) {
    Logf("Browser session failed to start: %s", err.c_str());
    return;
  }
  if (ctx.cancelPendingExit) ctx.cancelPendingExit();
  LogLine("Browser connected");
  sendHello(*conn, ctx.serverKey);

  auto weak = std::make_shared<WeakWriter>(conn);
  uint64_t monitor_id = 0;
  uint64_t activity_id = 0;
  if (ctx.monitor) {
    monitor_id = ctx.monitor->Start([weak](const std::string& event, const std::string& message) {
      sendSystemEvent(*weak, event, message);
    });
  }
  if (ctx.input) activity_id = ctx.input->StartLocalActivityDetection([weak] { sendLocalActivity(*weak); });

  std::unique_ptr<StatsSender> stats;
  if (ctx.input) {
    stats = std::make_unique<StatsSender>(conn, *ctx.input);
    if (!stats->Start(&err)) Logf("Statistics task failed to start: %s", err.c_str());
  }

  std::string failure;
  bool looped = ctx.coalesceMoves && RunCoalescingLoop(*conn, ctx, &failure);
  if (!looped) {
    conn->ServeMessages(
        [&ctx](const std::string& payload) {
          // Nothing a message does may end the session; only a failed read does.
          try {
            InputMessage msg;
            std::string parse_error;
            if (!DecodeInputMessage(payload, &msg, &parse_error)) {
              Logf("Parse error: %s", parse_error.c_str());
              return;
            }
            Dispatch(ctx, msg);
          } catch (const std::exception& e) {
            Logf("Message handling failed: %s", e.what());
          } catch (...) {
            LogLine("Message handling failed: unknown error");
          }
        },
        &failure);
  }

  Logf("Browser disconnected: %s", failure.c_str());
  if (ctx.scheduleExit) ctx.scheduleExit();
  if (stats) stats->Stop();
  if (ctx.input) ctx.input->StopLocalActivityDetection(activity_id);
  if (ctx.monitor) ctx.monitor->Stop(monitor_id);
  conn->Close();
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// One accepted connection, on its own thread: HTTP requests until one is
// upgraded (then the session) or the connection ends.
void ServeConnection(int fd, std::shared_ptr<const SessionContext> ctx) {
  std::shared_ptr<Connection> conn;
  try {
    conn = std::make_shared<Connection>(fd);
  } catch (const std::exception& e) {
    ::close(fd);
    Logf("Connection setup failed: %s", e.what());
    return;
  }
  try {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kMaxHeaderBytes);
      error_code ec;
      http::read(conn->socket(), buffer, parser, ec);
      if (ec) {
        // A malformed request is answered 400; a connection that simply ends
        // is left alone.
        if (ec != http::error::end_of_stream && ec != net::error::eof &&
            ec != net::error::connection_reset && ec != net::error::broken_pipe) {
          Request dummy;
          dummy.version(11);
          dummy.keep_alive(false);
          WriteResponse(conn->socket(), dummy, ec == http::error::header_limit ? 431 : 400, false);
        }
        return;
      }
      const Request& req = parser.get();
      if (req.version() >= 11 && req.find(http::field::host) == req.end()) {
        Request dummy;
        dummy.version(11);
        dummy.keep_alive(false);
        WriteResponse(conn->socket(), dummy, 400, false);
        return;
      }
      std::string_view target = req.target();
      if (StartsWith(target, "/")) {
        size_t query = target.find('?');
        std::string_view path = target.substr(0, query);
        std::string clean = CleanPath(path);
        if (clean != path) {
          if (query != std::string_view::npos) clean.append(target.substr(query));
          if (!WriteResponse(conn->socket(), req, 301, false, clean)) return;
          continue;
        }
      }
      bool keep_alive = false;
      switch (Upgrade(*conn, req, buffer, *ctx, &keep_alive)) {
        case UpgradeOutcome::kRefused:
          if (!keep_alive) return;
          continue;
        case UpgradeOutcome::kClosed:
          return;
        case UpgradeOutcome::kUpgraded:
          RunSession(conn, *ctx);
          return;
      }
    }
  } catch (const std::exception& e) {
    Logf("Connection failed: %s", e.what());
  } catch (...) {
    LogLine("Connection failed: unknown error");
  }
}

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
  if (port < 0 || port > 65535) {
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

}  // namespace

bool Serve(const std::string& address, int port, const SessionContext& context, std::string* err,
           int listen_fd) {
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
  auto ctx = std::make_shared<const SessionContext>(context);
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      int error_number = errno;
      if (!IsTemporaryAcceptError(error_number)) {
        *err = PosixError("accept", error_number);
        return false;
      }
      if (error_number != EINTR) {
        std::this_thread::sleep_for(backoff);
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      }
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
      std::thread(ServeConnection, conn, ctx).detach();
    } catch (const std::system_error& e) {
      ::close(conn);
      Logf("Cannot start a connection thread: %s", e.what());
    }
  }
}

}  // namespace orvanta
