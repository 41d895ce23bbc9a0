#include "session/session.h"

#include <cinttypes>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "input/input_handler.h"
#include "session/status.h"

namespace orvanta {
namespace {

// A writer for callbacks that may outlive their session: sends fail once the
// session's connection is gone.
class WeakWriter : public MessageWriter {
 public:
  explicit WeakWriter(std::weak_ptr<SessionConnection> conn) : conn_(std::move(conn)) {}
  void Send(std::string payload, SendDone done) override {
    if (auto c = conn_.lock()) return c->Send(std::move(payload), std::move(done));
    if (done) done("connection closed");
  }

 private:
  std::weak_ptr<SessionConnection> conn_;
};

void Dispatch(const SessionContext& ctx, const InputMessage& msg, HeldKeys& held_keys) {
  switch (msg.kind) {
    case MessageKind::kKey:
      if (ctx.input) ctx.input->HandleKey(msg, held_keys);
      break;
    case MessageKind::kMouse:
      if (ctx.input) ctx.input->HandleMouse(msg);
      break;
    case MessageKind::kControl:
      Logf("Control: %s", BrowserTextForLog(msg.Action).c_str());
      break;
    case MessageKind::kClipboard:
      if (msg.verb == MessageVerb::kType && !msg.Text.empty()) {
        Logf("Clipboard type: %zu chars", msg.Text.size());
        if (ctx.input) ctx.input->HandleType(msg.Text);
      }
      break;
    case MessageKind::kUnknown:
      Logf("Unknown message type: %s", BrowserTextForLog(msg.Type).c_str());
      break;
  }
}

// Runs one teardown step; a step that throws is logged and the next still runs.
template <typename Step>
void RunStep(const char* name, Step step) noexcept {
  try {
    step();
  } catch (const std::exception& e) {
    Logf("Session teardown: %s failed: %s", name, e.what());
  } catch (...) {
    Logf("Session teardown: %s failed", name);
  }
}

}  // namespace

SessionTeardown::SessionTeardown(const SessionContext& ctx, std::shared_ptr<SessionConnection> conn)
    : ctx_(ctx), conn_(std::move(conn)) {}

void SessionTeardown::StatsStarted(std::unique_ptr<StatsSender> stats) { stats_ = std::move(stats); }

SessionTeardown::~SessionTeardown() {
  // First, so that every run of the session has ended before its disconnect
  // line: no key of this session may stay down.
  RunStep("held keys", [&] {
    if (ctx_.input) ctx_.input->ReleaseHeldKeys(held_keys_);
    if (ctx_.input) ctx_.input->PageGone();
  });
  RunStep("log", [&] { Logf("Browser disconnected: %s", reason_.c_str()); });
  RunStep("scheduleExit", [&] {
    if (ctx_.scheduleExit) ctx_.scheduleExit();
  });
  RunStep("statistics", [&] {
    if (stats_) stats_->Stop();
  });
  RunStep("local activity", [&] {
    if (local_activity_started_ && ctx_.input) ctx_.input->StopLocalActivityDetection(local_activity_id_);
  });
  RunStep("system monitor", [&] {
    if (monitor_started_ && ctx_.monitor) ctx_.monitor->Stop(monitor_id_);
  });
  RunStep("close", [&] { conn_->Close(); });
}

void RunSession(const std::shared_ptr<SessionConnection>& conn, const SessionContext& ctx) {
  SessionTeardown teardown(ctx, conn);
  if (ctx.cancelPendingExit) ctx.cancelPendingExit();
  LogLine("Browser connected");
  SendHello(*conn, ctx.serverKey);

  auto weak = std::make_shared<WeakWriter>(conn);
  if (ctx.monitor) {
    teardown.MonitorStarted(ctx.monitor->Start(
        [weak](const std::string& event, const std::string& message) { sendSystemEvent(*weak, event, message); }));
  }
  if (ctx.input) {
    teardown.LocalActivityStarted(ctx.input->StartLocalActivityDetection([weak] { sendLocalActivity(*weak); }));
    auto stats = std::make_unique<StatsSender>(conn, *ctx.input);
    std::string err;
    if (!stats->Start(&err)) Logf("Statistics task failed to start: %s", err.c_str());
    teardown.StatsStarted(std::move(stats));
  }

  if (ctx.pageConnected) ctx.pageConnected();
  QueuedMessage m;
  std::string failure;
  while (conn->Next(&m, &failure)) HandleMessage(ctx, m, teardown.Keys());
  if (uint64_t skipped = conn->SkippedMoves(); skipped > 0) {
    Logf("Coalesced %" PRIu64 " pointer moves", skipped);
  }
  if (uint64_t merged = conn->MergedWheelSteps(); merged > 0) {
    Logf("Coalesced %" PRIu64 " wheel steps into earlier runs", merged);
  }
  teardown.SetReason(failure);
}

void HandleMessage(const SessionContext& ctx, const QueuedMessage& m, HeldKeys& held_keys) {
  try {
    if (!m.decoded) {
      Logf("Parse error: %s", m.parseError.c_str());
      return;
    }
    Dispatch(ctx, m.message, held_keys);
  } catch (const std::exception& e) {
    Logf("Message handling failed: %s", e.what());
  } catch (...) {
    LogLine("Message handling failed: unknown error");
  }
}

bool StartSessionThread(std::function<void()> serve, std::string* err) {
  try {
    std::thread([serve = std::move(serve)] {
      try {
        serve();
      } catch (const std::exception& e) {
        Logf("Session failed: %s", e.what());
      } catch (...) {
        LogLine("Session failed: unknown error");
      }
    }).detach();
  } catch (const std::system_error& e) {
    *err = e.what();
    return false;
  }
  return true;
}

}  // namespace orvanta
