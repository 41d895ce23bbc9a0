#include "session/dispatch.h"

#include <exception>

#include "base/log.h"
#include "input/input_handler.h"
#include "session/message_codec.h"

namespace orvanta {
namespace {

void Dispatch(const SessionContext& ctx, const InputMessage& msg, HeldKeys& held_keys) {
  if (msg.Type == "key") {
    if (ctx.input) ctx.input->HandleKey(msg, held_keys);
  } else if (msg.Type == "mouse") {
    if (ctx.input) ctx.input->HandleMouse(msg);
  } else if (msg.Type == "control") {
    Logf("Control: %s", BrowserTextForLog(msg.Action).c_str());
  } else if (msg.Type == "clipboard") {
    if (msg.Action == "type" && !msg.Text.empty()) {
      Logf("Clipboard type: %zu chars", msg.Text.size());
      if (ctx.input) ctx.input->HandleType(msg.Text);
    }
  } else {
    Logf("Unknown message type: %s", BrowserTextForLog(msg.Type).c_str());
  }
}

}  // namespace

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

}  // namespace orvanta
