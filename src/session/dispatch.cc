#include "session/dispatch.h"

#include <exception>

#include "base/log.h"
#include "input/input_handler.h"

namespace orvanta {
namespace {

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

}  // namespace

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
