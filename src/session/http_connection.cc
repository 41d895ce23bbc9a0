#include "session/http_connection.h"

#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "session/check_page.h"
#include "session/handshake.h"
#include "session/origin_gate.h"
#include "session/peer_user.h"
#include "session/pending_approval.h"
#include "session/websocket_connection.h"

namespace orvanta {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;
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

// A GET or HEAD that asks for no protocol upgrade at all: what a browser
// sends for a page.
bool IsPlainPageRequest(const Request& req, const UpgradeRequest& upgrade) {
  return (req.method() == http::verb::get || req.method() == http::verb::head) &&
         !HeaderHasToken(upgrade.connection, "upgrade") && upgrade.upgrade.empty();
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The failures of reading a request that are the client going away, not a
// malformed request.
bool IsConnectionEnd(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe || ec == net::error::operation_aborted;
}

class HttpConnection : public PendingConnection, public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, std::shared_ptr<const SessionContext> ctx,
                 std::shared_ptr<PendingHandshakes> pending)
      : socket_(std::move(socket)), ctx_(std::move(ctx)), pending_(std::move(pending)) {}

  void Start() {
    if (isFromThisUser()) {
      readRequest();
    } else {
      refusePeer();
    }
  }

  void Abort() override {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->finished_) return;
      LogLine(
          "WebSocket upgrade failed: too many connections waiting for their handshake "
          "(the oldest is closed)");
      self->finish();
    });
  }

 private:
  // Only the helper's own user may drive its desktop, whatever the origin
  // policy and whether or not the client names an origin: the port is open
  // to every account on the machine. Root is refused as well when the helper
  // is not root: it needs no helper to reach a desktop, and a service of its
  // own that relays connections (a proxy, a tunnel) must not become a way in
  // for the users or hosts it serves.
  bool isFromThisUser() {
    PeerLookup peer = FindPeerUser(socket_.native_handle());
    if (!peer.uid) {
      Logf("WebSocket upgrade failed: cannot find the user of the connection: %s", peer.error.c_str());
      return false;
    }
    if (*peer.uid != ::geteuid()) {
      Logf("WebSocket upgrade failed: connection from another user (uid %d)", static_cast<int>(*peer.uid));
      return false;
    }
    return true;
  }

  // 403 before anything is read, then what the client sends is read and
  // dropped until it closes, so that the answer is not lost to a reset.
  void refusePeer() {
    respondBare(403, [self = shared_from_this()] {
      error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->drainUntilClosed(0);
    });
  }

  void drainUntilClosed(size_t drained) {
    buffer_.consume(buffer_.size());
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this(), drained](error_code ec, std::size_t n) {
      if (self->finished_) return;
      if (ec || drained + n > kMaxRequestHeadBytes) {
        self->finish();
        return;
      }
      self->drainUntilClosed(drained + n);
    });
  }

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxRequestHeadBytes);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->onRequest(ec); });
  }

  void onRequest(const error_code& ec) {
    if (finished_) return;
    if (ec) {
      if (ec == http::error::header_limit) {
        Logf("WebSocket upgrade failed: request head larger than %u bytes",
             static_cast<unsigned>(kMaxRequestHeadBytes));
        respondBare(431);
      } else if (!IsConnectionEnd(ec)) {
        // A malformed request is answered 400; a connection that simply
        // ends is left alone.
        respondBare(400);
      } else {
        finish();
      }
      return;
    }
    const Request& req = parser_->get();
    if (req.version() >= 11 && req.find(http::field::host) == req.end()) {
      respondBare(400);
      return;
    }
    std::string_view target = req.target();
    std::string_view path;
    if (StartsWith(target, "/")) {
      size_t query = target.find('?');
      path = target.substr(0, query);
      std::string clean = CleanPath(path);
      if (clean != path) {
        if (query != std::string_view::npos) clean.append(target.substr(query));
        respond(req, 301, false, clean);
        return;
      }
    }
    upgrade_ = ToUpgradeRequest(req);
    if (IsPlainPageRequest(req, upgrade_) && IsCheckPagePath(path)) {
      serveCheckPage(req);
      return;
    }
    UpgradeVerdict verdict = CheckUpgrade(upgrade_);
    if (verdict.status == 0 && req.version() < 11) verdict = {400, "bad HTTP version"};
    if (verdict.status != 0) {
      refuse(verdict);
      return;
    }
    // The check page the helper served itself needs no question and no
    // list; "null" (any file, any sandboxed frame of any site) only a list.
    const bool own_origin = upgrade_.origin && *upgrade_.origin == ownOrigin();
    if (upgrade_.origin && *upgrade_.origin == "null" && ctx_->origins &&
        ctx_->origins->Policy() == OriginPolicy::kAskUser) {
      static std::atomic<bool> null_explained{false};
      if (!null_explained.exchange(true)) {
        LogLine(
            "The origin null (a page opened from a file or a sandboxed frame) is never approved by a "
            "question: list null in allowed_origins to let such pages connect");
      }
    }
    if (ctx_->origins && !own_origin) {
      auto approval = std::make_shared<PendingApproval>(upgrade_.origin.value_or(""));
      if (!ctx_->origins->Check(upgrade_.origin, &verdict,
                                [approval](const UpgradeVerdict& v) { approval->Decide(v); })) {
        // The person at the desktop is asked. Browsers make one handshake at
        // a time per host and port, so none waits for an answer: the
        // connection is upgraded now, and its session waits instead.
        upgrade(std::move(approval));
        return;
      }
    }
    if (verdict.status != 0) {
      refuse(verdict);
      return;
    }
    upgrade(nullptr);
  }

  void upgrade(std::shared_ptr<PendingApproval> approval) {
    error_code ignored;
    if (buffer_.size() > 0 || socket_.available(ignored) > 0) {
      LogLine("WebSocket upgrade failed: client sent data before the handshake was complete");
      finish();
      return;
    }
    // A connection that waits for the user names its origin once approved.
    if (upgrade_.origin && !approval) Logf("Browser origin: %s", BrowserTextForLog(*upgrade_.origin).c_str());
    // The session exists from here on: it no longer counts as waiting.
    finished_ = true;
    pending_->Remove(this);
    AcceptWebSocket(std::move(socket_), upgrade_.key, ctx_, std::move(approval));
  }

  // The helper's own origin at the address and port this connection came
  // to: what a page the helper served sends.
  std::string ownOrigin() {
    error_code ec;
    tcp::endpoint local = socket_.local_endpoint(ec);
    if (ec) return {};
    net::ip::address address = local.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return "http://" + host + ":" + std::to_string(local.port());
  }

  void serveCheckPage(const Request& req) {
    auto& res = response_.emplace(http::status::ok, req.version());
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    // Trusted with no question: no other site may frame it and steer clicks.
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
    res.set("X-Frame-Options", "DENY");
    res.body() = std::string(CheckPage());
    send(req);
  }

  void refuse(const UpgradeVerdict& verdict) {
    Logf("WebSocket upgrade failed: %s", verdict.reason.c_str());
    respond(parser_->get(), verdict.status, true);
  }

  // A short plain-text answer (or the redirect's), after which the connection
  // serves the next request when the client keeps it alive, else closes.
  void respond(const Request& req, int status, bool websocket_version, const std::string& location = "",
               std::function<void()> then = nullptr) {
    auto& res = response_.emplace(static_cast<http::status>(status), req.version());
    if (!location.empty()) {
      res.set(http::field::location, location);
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.body() = "<a href=\"" + EscapeHtml(location) + "\">Moved Permanently</a>.\n";
    } else {
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = std::string(http::obsolete_reason(res.result()));
    }
    if (websocket_version) res.set(http::field::sec_websocket_version, "13");
    send(req, std::move(then));
  }

  // Writes response_, the answer to `req`; then serves the next request when
  // the client keeps the connection alive, else closes (or runs `then` in
  // place of both).
  void send(const Request& req, std::function<void()> then = nullptr) {
    auto& res = *response_;
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    bool keep_alive = req.keep_alive();
    http::async_write(socket_, res,
                      [self = shared_from_this(), keep_alive, then = std::move(then)](error_code ec, std::size_t) {
                        self->response_.reset();
                        if (self->finished_) return;
                        if (!ec && then) {
                          then();
                        } else if (!ec && keep_alive) {
                          self->readRequest();
                        } else {
                          self->finish();
                        }
                      });
  }

  // An answer to a request that could not be read whole: HTTP/1.1, closing
  // (or `then`, once it is written, in place of closing).
  void respondBare(int status, std::function<void()> then = nullptr) {
    Request dummy;
    dummy.version(11);
    dummy.keep_alive(false);
    respond(dummy, status, false, "", std::move(then));
  }

  void finish() {
    finished_ = true;
    pending_->Remove(this);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  std::shared_ptr<const SessionContext> ctx_;
  std::shared_ptr<PendingHandshakes> pending_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  UpgradeRequest upgrade_;  // the request being upgraded, kept while its origin is decided
  bool finished_ = false;   // closed, or handed over to the WebSocket side
};

}  // namespace

void ServeHttpConnection(tcp::socket socket, std::shared_ptr<const SessionContext> ctx,
                         std::shared_ptr<PendingHandshakes> pending) {
  auto conn = std::make_shared<HttpConnection>(std::move(socket), std::move(ctx), pending);
  pending->Add(conn);
  conn->Start();
}

}  // namespace orvanta
