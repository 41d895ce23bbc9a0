// InputMessage is one inbound browser message, decoded afresh for every
// WebSocket message and handed by value to the InputHandler's operations.
// Fields start empty, zero or absent; the session's decoder fills them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvanta {

struct InputMessage {
  std::string Type;
  std::string Action;
  double X = 0;
  double Y = 0;
  int64_t Button = 0;
  double DeltaY = 0;
  // "scroll": the wheel steps this message stands for; more than one when
  // the session merged queued steps of one direction (--coalesce-moves).
  int64_t WheelSteps = 1;
  std::string Key;
  std::string Code;
  std::map<std::string, bool> Modifiers;  // exact names: "ctrl", "shift", "alt", "meta"
  std::string Event;
  std::string Message;
  std::string Text;

  // True when Modifiers holds `name` set to true.
  bool Held(const std::string& name) const {
    auto it = Modifiers.find(name);
    return it != Modifiers.end() && it->second;
  }
};

}  // namespace orvanta
