// Test helpers for the input handler: browser messages and a handler wired to
// a recording fake runner (the log capture is base/test_support.h). Used by
// one test thread at a time.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "input/input_handler.h"
#include "tools/fake_runner.h"

namespace orvanta {

// Browser messages as the decoder would produce them, classified.
inline InputMessage MouseMsg(const std::string& action, double x = 0, double y = 0, int64_t button = 0,
                             double delta_y = 0) {
  InputMessage msg;
  msg.Type = "mouse";
  msg.Action = action;
  msg.X = x;
  msg.Y = y;
  msg.Button = button;
  msg.DeltaY = delta_y;
  ClassifyMessage(msg);
  return msg;
}

// A "scroll" that stands for `steps` wheel steps, as the session makes of
// queued steps of one direction.
inline InputMessage MergedScroll(double x, double y, double delta_y, int64_t steps) {
  InputMessage msg = MouseMsg("scroll", x, y, 0, delta_y);
  msg.wheelSteps = steps;
  return msg;
}

inline InputMessage KeyMsg(const std::string& action, const std::string& key, const std::string& code,
                           std::map<std::string, bool> modifiers = {}) {
  InputMessage msg;
  msg.Type = "key";
  msg.Action = action;
  msg.Key = key;
  msg.Code = code;
  msg.Modifiers = std::move(modifiers);
  ClassifyMessage(msg);
  return msg;
}

inline InputMessage TextMsg(const std::string& text) {
  InputMessage msg;
  msg.Type = "clipboard";
  msg.Action = "type";
  msg.Text = text;
  ClassifyMessage(msg);
  return msg;
}

// One message to the handler call its type goes to, keys with a record of
// held keys of their own.
inline void HandleOne(InputHandler& handler, const InputMessage& msg) {
  HeldKeys held;
  if (msg.Type == "mouse") handler.HandleMouse(msg);
  if (msg.Type == "key") handler.HandleKey(msg, held);
  if (msg.Type == "clipboard") handler.HandleType(msg.Text);
}

// An InputHandler on a 1920x1080 screen with the given backend, its
// backends made from `setup`, both tools installed in its fake runner.
struct HandlerRig {
  explicit HandlerRig(InputBackend backend, const BackendSetup& setup = {}) : handler(runner, setup) {
    runner.installed = {"xdotool", "ydotool"};
    handler.backend = backend;
    handler.screenWidth = 1920;
    handler.screenHeight = 1080;
  }
  FakeRunner runner;
  InputHandler handler;
};

}  // namespace orvanta
