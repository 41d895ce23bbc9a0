#include <gtest/gtest.h>

#include "input/input_handler.h"
#include "input/test_support.h"

namespace orvanta {
namespace {

using Runs = std::vector<FakeRunner::Argv>;
using Lines = std::vector<std::string>;
using Mods = std::map<std::string, bool>;

struct Case {
  InputMessage msg;
  Runs want;
  Lines log;
};

void Check(InputBackend backend, const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->msg.Action + " " + c->msg.Key + " " + c->msg.Code);
    HandlerRig rig(backend);
    LogCapture log;
    rig.handler.HandleKey(c->msg);
    EXPECT_EQ(c->want, rig.runner.Runs());
    EXPECT_EQ(c->log, log.Messages());
    EXPECT_EQ(c->want.empty() ? 0u : 1u, rig.handler.keyCount.load());
    EXPECT_EQ(0u, rig.handler.mouseCount.load());
  }
}

const std::string kE = "\xC3\xA9";  // é
const Mods kCtrlShift = {{"ctrl", true}, {"shift", true}};
const Mods kAll = {{"ctrl", true}, {"shift", true}, {"alt", true}, {"meta", true}};

TEST(HandleKey, Xdotool) {
  const Case cases[] = {
      {KeyMsg("special", "ctrl_alt_del", "Delete", kAll), {}, {"Ctrl+Alt+Del not applicable on Linux"}},
      {KeyMsg("special", "F5", "F5"), {}, {}},  // other specials are no key action
      {KeyMsg("down", "a", "KeyA", kCtrlShift), {{"xdotool", "keydown", "ctrl+shift+a"}}, {}},
      {KeyMsg("up", "a", "KeyA", kCtrlShift), {{"xdotool", "keyup", "ctrl+shift+a"}}, {}},
      {KeyMsg("up", "Enter", "Enter", {{"alt", true}, {"meta", true}}), {{"xdotool", "keyup", "alt+super+Return"}}, {}},
      {KeyMsg("down", "Tab", "Tab", kAll), {{"xdotool", "keydown", "ctrl+shift+alt+super+Tab"}}, {}},
      {KeyMsg("down", "+", "Equal", {{"ctrl", true}}), {{"xdotool", "keydown", "ctrl++"}}, {}},
      {KeyMsg("down", "A", "KeyA", {{"Ctrl", true}, {"super", true}, {"shift", false}}),
       {{"xdotool", "keydown", "A"}}, {}},  // other entries are not read
      {KeyMsg("down", kE, "KeyE"), {{"xdotool", "type", "--clearmodifiers", kE}}, {}},
      {KeyMsg("down", kE, "KeyE", {{"alt", true}, {"shift", true}}), {{"xdotool", "type", "--clearmodifiers", kE}}, {}},
      {KeyMsg("up", kE, "KeyE"), {}, {}},
      {KeyMsg("down", "\xF0\x9F\x98\x80", ""), {{"xdotool", "type", "--clearmodifiers", "\xF0\x9F\x98\x80"}}, {}},
      {KeyMsg("down", kE, "KeyE", {{"ctrl", true}}), {}, {"Unknown key: " + kE + " (code: KeyE)"}},
      {KeyMsg("up", kE, "KeyE", {{"meta", true}}), {}, {"Unknown key: " + kE + " (code: KeyE)"}},
      {KeyMsg("down", "Shift", "ShiftLeft"), {}, {}},
      {KeyMsg("up", "AltGraph", "AltRight"), {}, {}},
      {KeyMsg("down", "Control", "ControlLeft"), {}, {}},
      {KeyMsg("down", "Alt", "AltLeft"), {}, {}},
      {KeyMsg("down", "Meta", "MetaLeft"), {}, {}},
      {KeyMsg("down", "Dead", "Quote"), {}, {"Unknown key: Dead (code: Quote)"}},
      {KeyMsg("up", "Unidentified", ""), {}, {"Unknown key: Unidentified (code: )"}},
      {KeyMsg("press", "Unidentified", "X"), {}, {"Unknown key: Unidentified (code: X)"}},
      {KeyMsg("press", "Shift", "X"), {}, {}},
      {KeyMsg("press", "a", "KeyA"), {}, {}},
      {KeyMsg("", "Enter", "Enter"), {}, {}},
      {KeyMsg("down", "e\xCC\x81", "KeyE"), {}, {"Unknown key: e\xCC\x81 (code: KeyE)"}},  // two code points
      // Texts from the page cannot split the log line.
      {KeyMsg("down", "Bad\nline", "Key\r"), {}, {"Unknown key: Bad\\nline (code: Key\\r)"}},
      // Long texts from the page are cut, each with its whole length.
      {KeyMsg("down", std::string(5000, 'k'), std::string(2000, 'c')), {},
       {"Unknown key: " + std::string(1024, 'k') + "... (5000 bytes) (code: " + std::string(1024, 'c') +
        "... (2000 bytes))"}},
  };
  Check(backendXdotool, std::begin(cases), std::end(cases));
}

TEST(HandleKey, Ydotool) {
  const Case cases[] = {
      {KeyMsg("special", "ctrl_alt_del", ""), {}, {"Ctrl+Alt+Del not applicable on Linux"}},
      {KeyMsg("down", "a", "KeyA", kCtrlShift),
       {{"ydotool", "key", "29:1"}, {"ydotool", "key", "42:1"}, {"ydotool", "key", "30:1"}}, {}},
      {KeyMsg("up", "a", "KeyA", kCtrlShift),
       {{"ydotool", "key", "30:0"}, {"ydotool", "key", "42:0"}, {"ydotool", "key", "29:0"}}, {}},
      {KeyMsg("down", "x", "KeyX", kAll),
       {{"ydotool", "key", "29:1"}, {"ydotool", "key", "42:1"}, {"ydotool", "key", "56:1"},
        {"ydotool", "key", "125:1"}, {"ydotool", "key", "45:1"}}, {}},
      {KeyMsg("up", "F11", "F11", kAll),
       {{"ydotool", "key", "87:0"}, {"ydotool", "key", "125:0"}, {"ydotool", "key", "56:0"},
        {"ydotool", "key", "42:0"}, {"ydotool", "key", "29:0"}}, {}},
      {KeyMsg("down", "A", "KeyA"), {{"ydotool", "key", "30:1"}}, {}},  // no Shift added
      {KeyMsg("up", "c", "KeyC", {{"ctrl", false}}), {{"ydotool", "key", "46:0"}}, {}},
      {KeyMsg("down", "Control", "ControlLeft"), {}, {"Unknown key: Control (code: ControlLeft)"}},
      {KeyMsg("up", "Control", "ControlLeft"), {}, {"Unknown key: Control (code: ControlLeft)"}},
      {KeyMsg("down", "!", "Digit1", {{"shift", true}}), {}, {"Unknown key: ! (code: Digit1)"}},
      {KeyMsg("down", kE, "KeyE"), {}, {"Unknown key: " + kE + " (code: KeyE)"}},
      {KeyMsg("press", "Escape", "Escape"), {}, {}},
      {KeyMsg("press", "Dead", "Quote"), {}, {"Unknown key: Dead (code: Quote)"}},
  };
  Check(backendYdotool, std::begin(cases), std::end(cases));
}

TEST(HandleKey, NoBackendDoesNothing) {
  const Case cases[] = {
      {KeyMsg("special", "ctrl_alt_del", ""), {}, {}},
      {KeyMsg("down", "a", "KeyA"), {}, {}},
      {KeyMsg("down", "Dead", ""), {}, {}},
  };
  Check(backendNone, std::begin(cases), std::end(cases));
}

TEST(HandleKey, FailedRunsAreCountedAndTheRestStillRun) {
  HandlerRig rig(backendYdotool);
  int run = 0;
  rig.runner.decide = [&run](const FakeRunner::Argv&) { return ++run != 1; };
  rig.handler.HandleKey(KeyMsg("down", "a", "KeyA", kCtrlShift));
  EXPECT_EQ(3u, rig.runner.Runs().size());
  EXPECT_EQ(1u, rig.handler.errorCount.load());
  EXPECT_EQ(1u, rig.handler.keyCount.load());
}

}  // namespace
}  // namespace orvanta
