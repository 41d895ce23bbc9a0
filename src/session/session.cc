#include "session/session.h"

#include <cinttypes>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "input/input_handler.h"
#include "session/dispatch.h"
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
    teardown.MonitorStarted(ctx.monitor->Start([weak](const std::string& event, const std::string& message) {
      sendSystemEvent(*weak, event, message);
    }));
  }
  if (ctx.input) {
    teardown.LocalActivityStarted(ctx.input->StartLocalActivityDetection([weak] { sendLocalActivity(*weak); }));
    auto stats = std::make_unique<StatsSender>(conn, *ctx.input);
    std::string err;
    if (!stats->Start(&err)) Logf("Statistics task failed to start: %s", err.c_str());
    teardown.StatsStarted(std::move(stats));
  }

  if (ctx.pageConnected) ctx.pageConnected();
  auto queue = std::make_shared<ReadAheadQueue>(ctx.coalesceMoves
                                                    ? ReadAheadQueue::Policy::kCoalesceMoves
                                                    : ReadAheadQueue::Policy::kOneAtATime);
  conn->StartReading(queue);
  QueuedMessage m;
  std::string failure;
  while (queue->Next(&m, &failure)) {
    HandleMessage(ctx, m, teardown.heldKeys());
    queue->Done();
  }
  if (uint64_t skipped = queue->skipped(); skipped > 0) {
    Logf("Coalesced %" PRIu64 " pointer moves", skipped);
  }
  if (uint64_t merged = queue->mergedWheelSteps(); merged > 0) {
    Logf("Coalesced %" PRIu64 " wheel steps into earlier runs", merged);
  }
  teardown.SetReason(failure);
}

void StartSession(std::shared_ptr<SessionConnection> conn,
                  std::shared_ptr<const SessionContext> ctx) {
  try {
    std::thread([conn, ctx] {
      try {
        RunSession(conn, *ctx);
      } catch (const std::exception& e) {
        Logf("Session failed: %s", e.what());
      } catch (...) {
        LogLine("Session failed: unknown error");
      }
    }).detach();
  } catch (const std::system_error& e) {
    SessionTeardown teardown(*ctx, conn);
    teardown.SetReason(std::string("the session thread did not start: ") + e.what());
  }
}

}  // namespace orvanta
