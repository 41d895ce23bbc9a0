#include "session/http_connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "session/handshake.h"
#include "session/origin_gate.h"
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

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The failures of reading a request that are the client going away, not a
// malformed request.
bool IsConnectionEnd(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe ||
         ec == net::error::operation_aborted;
}

class HttpConnection : public PendingConnection,
                       public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, std::shared_ptr<const SessionContext> ctx,
                 std::shared_ptr<PendingHandshakes> pending)
      : socket_(std::move(socket)), ctx_(std::move(ctx)), pending_(std::move(pending)) {}

  void Start() { ReadRequest(); }

  void Abort() override {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->finished_) return;
      LogLine("WebSocket upgrade failed: too many connections waiting for their handshake "
              "(the oldest is closed)");
      self->Finish();
    });
  }

 private:
  void ReadRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxRequestHeadBytes);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->OnRequest(ec); });
  }

  void OnRequest(const error_code& ec) {
    if (finished_) return;
    if (ec) {
      if (ec == http::error::header_limit) {
        Logf("WebSocket upgrade failed: request head larger than %u bytes",
             static_cast<unsigned>(kMaxRequestHeadBytes));
        RespondBare(431);
      } else if (!IsConnectionEnd(ec)) {
        // A malformed request is answered 400; a connection that simply
        // ends is left alone.
        RespondBare(400);
      } else {
        Finish();
      }
      return;
    }
    const Request& req = parser_->get();
    if (req.version() >= 11 && req.find(http::field::host) == req.end()) {
      RespondBare(400);
      return;
    }
    std::string_view target = req.target();
    if (StartsWith(target, "/")) {
      size_t query = target.find('?');
      std::string_view path = target.substr(0, query);
      std::string clean = CleanPath(path);
      if (clean != path) {
        if (query != std::string_view::npos) clean.append(target.substr(query));
        Respond(req, 301, false, clean);
        return;
      }
    }
    upgrade_ = ToUpgradeRequest(req);
    UpgradeVerdict verdict = CheckUpgrade(upgrade_);
    if (verdict.status == 0 && req.version() < 11) verdict = {400, "bad HTTP version"};
    if (verdict.status != 0) {
      Refuse(verdict);
      return;
    }
    if (ctx_->origins) {
      auto approval = std::make_shared<PendingApproval>(upgrade_.origin.value_or(""));
      if (!ctx_->origins->Check(upgrade_.origin, &verdict,
                                [approval](const UpgradeVerdict& v) { approval->Decide(v); })) {
        // The person at the desktop is asked. Browsers make one handshake at
        // a time per host and port, so none waits for an answer: the
        // connection is upgraded now, and its session waits instead.
        Upgrade(std::move(approval));
        return;
      }
    }
    if (verdict.status != 0) {
      Refuse(verdict);
      return;
    }
    Upgrade(nullptr);
  }

  void Upgrade(std::shared_ptr<PendingApproval> approval) {
    error_code ignored;
    if (buffer_.size() > 0 || socket_.available(ignored) > 0) {
      LogLine("WebSocket upgrade failed: client sent data before the handshake was complete");
      Finish();
      return;
    }
    // A connection that waits for the user names its origin once approved.
    if (upgrade_.origin && !approval) Logf("Browser origin: %s", BrowserTextForLog(*upgrade_.origin).c_str());
    // The session exists from here on: it no longer counts as waiting.
    finished_ = true;
    pending_->Remove(this);
    AcceptWebSocket(std::move(socket_), upgrade_.key, ctx_, std::move(approval));
  }

  void Refuse(const UpgradeVerdict& verdict) {
    Logf("WebSocket upgrade failed: %s", verdict.reason.c_str());
    Respond(parser_->get(), verdict.status, true);
  }

  // A short plain-text answer (or the redirect's), after which the connection
  // serves the next request when the client keeps it alive, else closes.
  void Respond(const Request& req, int status, bool websocket_version,
               const std::string& location = "") {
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
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    bool keep_alive = req.keep_alive();
    http::async_write(socket_, res,
                      [self = shared_from_this(), keep_alive](error_code ec, std::size_t) {
                        self->response_.reset();
                        if (self->finished_) return;
                        if (!ec && keep_alive) {
                          self->ReadRequest();
                        } else {
                          self->Finish();
                        }
                      });
  }

  // An answer to a request that could not be read whole: HTTP/1.1, closing.
  void RespondBare(int status) {
    Request dummy;
    dummy.version(11);
    dummy.keep_alive(false);
    Respond(dummy, status, false);
  }

  void Finish() {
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
  bool finished_ = false;  // closed, or handed over to the WebSocket side
};

}  // namespace

void ServeHttpConnection(tcp::socket socket, std::shared_ptr<const SessionContext> ctx,
                         std::shared_ptr<PendingHandshakes> pending) {
  auto conn = std::make_shared<HttpConnection>(std::move(socket), std::move(ctx), pending);
  pending->Add(conn);
  conn->Start();
}

}  // namespace orvanta
