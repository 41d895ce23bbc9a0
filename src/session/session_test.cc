#include "session/session.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/build_info.h"
#include "session/message_codec.h"

namespace orvanta {
namespace {

// Records what a session does to its connection and its context, in order,
// in one list: "send:<payload>", "read" (its first read), "close", and the
// context's calls. Its reads deliver the scripted payloads, then fail with
// `failure`.
class ScriptedConnection : public SessionConnection {
 public:
  void Send(std::string payload, SendDone done) override {
    Record("send:" + payload);
    if (done) done("");
  }
  bool Next(QueuedMessage* out, std::string* why) override {
    if (next == 0) Record("read");
    if (next < payloads.size()) {
      *out = DecodeForQueue(payloads[next++]);
      return true;
    }
    *why = failure;
    return false;
  }
  void Close() override { Record("close"); }

  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }

  std::vector<std::string> payloads;
  size_t next = 0;
  std::string failure = "close 1000 received";
  std::mutex mutex;
  std::vector<std::string> events;
};

SessionContext Recording(ScriptedConnection* conn) {
  SessionContext ctx;
  ctx.cancelPendingExit = [conn] { conn->Record("cancelPendingExit"); };
  ctx.scheduleExit = [conn] { conn->Record("scheduleExit"); };
  ctx.pageConnected = [conn] { conn->Record("pageConnected"); };
  return ctx;
}

TEST(Session, GreetsReadsAndTearsDownInOrder) {
  auto conn = std::make_shared<ScriptedConnection>();
  conn->payloads = {R"({"type":"control","action":"a"})", "not json"};
  SessionContext ctx = Recording(conn.get());
  ctx.serverKey = "k";
  RunSession(conn, ctx);
  EXPECT_EQ(conn->events, (std::vector<std::string>{
                              "cancelPendingExit",
                              "send:{\"platform\":\"" + std::string(kOsName) + "-" + kArchName +
                                  "\",\"serverKey\":\"k\",\"type\":\"hello\",\"version\":\"" + kHelperVersion + "\"}\n",
                              "pageConnected",
                              "read",
                              "scheduleExit",
                              "close",
                          }));
}

// The teardown is held by an object: whatever throws inside the session, the
// exit timer is armed and the connection closed, in that order.
TEST(Session, ThrowingHandlerStillArmsTheExitTimer) {
  auto conn = std::make_shared<ScriptedConnection>();
  SessionContext ctx = Recording(conn.get());
  ctx.cancelPendingExit = [] { throw std::runtime_error("exit policy broke"); };
  EXPECT_THROW(RunSession(conn, ctx), std::runtime_error);
  EXPECT_EQ(conn->events, (std::vector<std::string>{"scheduleExit", "close"}));

  // A teardown step that throws does not keep the later ones from running.
  auto conn2 = std::make_shared<ScriptedConnection>();
  SessionContext ctx2 = Recording(conn2.get());
  ctx2.scheduleExit = [] { throw std::runtime_error("timer broke"); };
  RunSession(conn2, ctx2);
  EXPECT_EQ("close", conn2->events.back());
}

}  // namespace
}  // namespace orvanta
