// InputMessage is one inbound browser message, decoded once per WebSocket
// message (session/message_codec.h) and handed by const reference to the
// InputHandler's operations. Fields start empty, zero or absent; the
// session's decoder fills them, and sets `kind` and `verb` from Type and
// Action (ClassifyMessage) so that no handler compares them as strings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace orvanta {

// The message types the helper acts on; every other Type is kUnknown.
enum class MessageKind { kUnknown, kMouse, kKey, kControl, kClipboard };
// The actions the helper acts on, whatever the type; every other Action is
// kUnknown.
enum class MessageVerb { kUnknown, kMove, kDown, kUp, kScroll, kDoubleClick, kSpecial, kType };

struct InputMessage {
  std::string Type;
  std::string Action;
  double X = 0;
  double Y = 0;
  int64_t Button = 0;
  double DeltaY = 0;
  // "scroll": the wheel steps this message stands for; more than one when
  // the session merged queued steps of one direction (--coalesce-moves).
  int64_t wheelSteps = 1;
  std::string Key;
  std::string Code;
  std::map<std::string, bool> Modifiers;  // exact names: "ctrl", "shift", "alt", "meta"
  std::string Event;
  std::string Message;
  std::string Text;
  // Type and Action as the handlers compare them (exact, case-sensitive).
  MessageKind kind = MessageKind::kUnknown;
  MessageVerb verb = MessageVerb::kUnknown;

  // True when Modifiers holds `name` set to true.
  bool Held(const std::string& name) const {
    auto it = Modifiers.find(name);
    return it != Modifiers.end() && it->second;
  }
};

inline MessageKind MessageKindOf(std::string_view type) {
  if (type == "mouse") return MessageKind::kMouse;
  if (type == "key") return MessageKind::kKey;
  if (type == "control") return MessageKind::kControl;
  if (type == "clipboard") return MessageKind::kClipboard;
  return MessageKind::kUnknown;
}

inline MessageVerb MessageVerbOf(std::string_view action) {
  if (action == "move") return MessageVerb::kMove;
  if (action == "down") return MessageVerb::kDown;
  if (action == "up") return MessageVerb::kUp;
  if (action == "scroll") return MessageVerb::kScroll;
  if (action == "dblclick") return MessageVerb::kDoubleClick;
  if (action == "special") return MessageVerb::kSpecial;
  if (action == "type") return MessageVerb::kType;
  return MessageVerb::kUnknown;
}

// Sets `kind` and `verb` from Type and Action, once they are final.
inline void ClassifyMessage(InputMessage& msg) {
  msg.kind = MessageKindOf(msg.Type);
  msg.verb = MessageVerbOf(msg.Action);
}

}  // namespace orvanta
