/*
 * Feeds browser key messages to an InputHandler whose runner is a fake, and compares the exact
 * command lines it would have run, in order, with literal expectations. Tables of single messages
 * go through Check, which gives every row a fresh handler and an empty HeldKeys. Tests of whole
 * exchanges pass one HeldKeys through all their messages, because what a release must do depends
 * on what earlier messages left pressed. Most of those finish by requiring the record to be empty,
 * since an entry left in it stands for a key stuck down on the desktop. Log lines and the
 * handler's counters are compared as well where they matter.
 */
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

#include "input/input_handler.h"
#include "input/test_support.h"

namespace orvanta {
namespace {

using Runs = std::vector<FakeRunner::Argv>;
using Lines = std::vector<std::string>;
using Mods = std::map<std::string, bool>;

// One message with everything it may cause. The rows are brace-initialized by position, so the
// field order is the order in every table: message, command lines, log lines. An empty `want` also
// means that the message must not be counted as a key action.
struct Case {
  InputMessage msg;
  Runs want;
  Lines log;
};

// Runs the rows of [begin, end) independently of each other. The rig and the record are rebuilt
// for each row, so a lone release in a table is always a release of something this session never
// pressed. What the row leaves in `held` is not compared here; the exchange tests do that.
void Check(InputBackend backend, const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    // Names the failing row by its message, as all rows share the same expectation lines.
    SCOPED_TRACE(c->msg.Action + " " + c->msg.Key + " " + c->msg.Code);
    HandlerRig rig(backend);
    LogCapture log;
    HeldKeys held;
    rig.handler.HandleKey(c->msg, held);
    EXPECT_EQ(c->want, rig.runner.Runs());
    EXPECT_EQ(c->log, log.Messages());
    // The count is per message, not per run: a keydown with four modifiers makes several ydotool
    // runs and still adds 1, while a message that runs nothing adds 0.
    EXPECT_EQ(c->want.empty() ? 0u : 1u, rig.handler.keyCount.load());
    EXPECT_EQ(0u, rig.handler.mouseCount.load());
  }
}

// Two bytes but one code point, which separates counting characters from counting bytes: it has no
// key name, yet it must be accepted as a single character.
const std::string kE = "\xC3\xA9";  // é
const Mods kCtrlShift = {{"ctrl", true}, {"shift", true}};
// A std::map iterates these as alt, ctrl, meta, shift. The expected order ctrl, shift, alt, meta
// therefore comes from the handler's own modifier table and not from the message.
const Mods kAll = {{"ctrl", true}, {"shift", true}, {"alt", true}, {"meta", true}};

// Under xdotool a message makes at most one run, with the modifiers it reports joined in front of
// the key name. For "+" with Ctrl the name must be "plus", giving "ctrl+plus", because a plain "+"
// is what separates the parts of a combination.
TEST(HandleKey, Xdotool) {
  // Ctrl or Meta decides what happens to a character without a key name: alone, or with Alt and
  // Shift, it is typed on the press and ignored on the release; with Ctrl or Meta it is a shortcut
  // that cannot be expressed, so it is logged. An unknown key is logged whatever its action, since
  // the name is looked up first, while "press" on a known key does nothing and logs nothing. Bare
  // modifiers run nothing here, because no earlier combination pressed them.
  const Case cases[] = {
      {KeyMsg("special", "ctrl_alt_del", "Delete", kAll), {}, {"Ctrl+Alt+Del not applicable on Linux"}},
      {KeyMsg("special", "F5", "F5"), {}, {}},  // other specials are no key action
      {KeyMsg("down", "a", "KeyA", kCtrlShift), {{"xdotool", "keydown", "ctrl+shift+a"}}, {}},
      {KeyMsg("up", "a", "KeyA", kCtrlShift), {{"xdotool", "keyup", "ctrl+shift+a"}}, {}},
      {KeyMsg("up", "Enter", "Enter", {{"alt", true}, {"meta", true}}), {{"xdotool", "keyup", "alt+super+Return"}}, {}},
      {KeyMsg("down", "Tab", "Tab", kAll), {{"xdotool", "keydown", "ctrl+shift+alt+super+Tab"}}, {}},
      {KeyMsg("down", "+", "Equal", {{"ctrl", true}}), {{"xdotool", "keydown", "ctrl+plus"}}, {}},
      {KeyMsg("down", "A", "KeyA", {{"Ctrl", true}, {"super", true}, {"shift", false}}),
       {{"xdotool", "keydown", "A"}},
       {}},  // other entries are not read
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
      {KeyMsg("down", "Dead", "Quote"), {}, {}},                                    // the next key brings the character
      {KeyMsg("down", "^", "Space"), {{"xdotool", "keydown", "asciicircum"}}, {}},  // not a space
      {KeyMsg("up", "Unidentified", ""), {}, {"Unknown key: Unidentified (code: )"}},
      {KeyMsg("press", "Unidentified", "X"), {}, {"Unknown key: Unidentified (code: X)"}},
      {KeyMsg("press", "Shift", "X"), {}, {}},
      {KeyMsg("press", "a", "KeyA"), {}, {}},
      {KeyMsg("", "Enter", "Enter"), {}, {}},
      {KeyMsg("down", "e\xCC\x81", "KeyE"), {}, {"Unknown key: e\xCC\x81 (code: KeyE)"}},  // two code points
      // Texts from the page cannot split the log line.
      {KeyMsg("down", "Bad\nline", "Key\r"), {}, {"Unknown key: Bad\\nline (code: Key\\r)"}},
      // Long texts from the page are cut, each with its whole length.
      {KeyMsg("down", std::string(5000, 'k'), std::string(2000, 'c')),
       {},
       {"Unknown key: " + std::string(1024, 'k') + "... (5000 bytes) (code: " + std::string(1024, 'c') +
        "... (2000 bytes))"}},
  };
  Check(backendXdotool, std::begin(cases), std::end(cases));
}

// Each ydotool run moves one key, written as code:1 for down and code:0 for up. Modifiers go down
// before the key and come up after it in reverse order.
TEST(HandleKey, Ydotool) {
  // A keydown is expected to type its key at once, so "a" with Ctrl and Shift gives 29:1, 42:1,
  // 30:1, 30:0: the key is up again, but the two modifiers stay down until a later message. A
  // keyup in a fresh session still sends the key's release, 30:0, and then those of the modifiers
  // it reports. A bare modifier's keyup sends nothing unless the record holds it.
  const Case cases[] = {
      {KeyMsg("special", "ctrl_alt_del", ""), {}, {"Ctrl+Alt+Del not applicable on Linux"}},
      {KeyMsg("down", "a", "KeyA", kCtrlShift),
       {{"ydotool", "key", "29:1"}, {"ydotool", "key", "42:1"}, {"ydotool", "key", "30:1"}, {"ydotool", "key", "30:0"}},
       {}},
      {KeyMsg("up", "a", "KeyA", kCtrlShift),
       {{"ydotool", "key", "30:0"}, {"ydotool", "key", "42:0"}, {"ydotool", "key", "29:0"}},
       {}},
      {KeyMsg("down", "x", "KeyX", kAll),
       {{"ydotool", "key", "29:1"},
        {"ydotool", "key", "42:1"},
        {"ydotool", "key", "56:1"},
        {"ydotool", "key", "125:1"},
        {"ydotool", "key", "45:1"},
        {"ydotool", "key", "45:0"}},
       {}},
      {KeyMsg("up", "F11", "F11", kAll),
       {{"ydotool", "key", "87:0"},
        {"ydotool", "key", "125:0"},
        {"ydotool", "key", "56:0"},
        {"ydotool", "key", "42:0"},
        {"ydotool", "key", "29:0"}},
       {}},
      {KeyMsg("down", "A", "KeyA"), {{"ydotool", "key", "30:1"}, {"ydotool", "key", "30:0"}}, {}},  // no Shift added
      {KeyMsg("down", "z", "KeyZ"), {{"ydotool", "key", "44:1"}, {"ydotool", "key", "44:0"}}, {}},  // a US keyboard's Z
      {KeyMsg("down", "^", "Space"), {{"ydotool", "key", "7:1"}, {"ydotool", "key", "7:0"}}, {}},
      {KeyMsg("up", "c", "KeyC", {{"ctrl", false}}), {{"ydotool", "key", "46:0"}}, {}},
      // Bare modifiers press their own key, left or right, once.
      {KeyMsg("down", "Control", "ControlLeft", {{"ctrl", true}}), {{"ydotool", "key", "29:1"}}, {}},
      {KeyMsg("down", "Control", "ControlRight", {{"ctrl", true}}), {{"ydotool", "key", "97:1"}}, {}},
      {KeyMsg("down", "Shift", "ShiftRight", {{"ctrl", true}, {"shift", true}}), {{"ydotool", "key", "54:1"}}, {}},
      {KeyMsg("down", "AltGraph", "AltRight"), {{"ydotool", "key", "100:1"}}, {}},
      {KeyMsg("down", "Meta", ""), {{"ydotool", "key", "125:1"}}, {}},
      // Released only when this session holds them (see the orders below).
      {KeyMsg("up", "Control", "ControlLeft"), {}, {}},
      {KeyMsg("down", "!", "Digit1", {{"shift", true}}),
       {{"ydotool", "key", "42:1"}, {"ydotool", "key", "2:1"}, {"ydotool", "key", "2:0"}},
       {}},
      // On no key of a US keyboard: typed as text.
      {KeyMsg("down", kE, "KeyE"), {{"ydotool", "type", kE}}, {}},
      {KeyMsg("up", kE, "KeyE"), {}, {}},
      {KeyMsg("down", kE, "KeyE", {{"ctrl", true}}), {}, {"Unknown key: " + kE + " (code: KeyE)"}},
      {KeyMsg("press", "Escape", "Escape"), {}, {}},
      {KeyMsg("press", "Dead", "Quote"), {}, {}},
      {KeyMsg("down", "Dead", "BracketLeft"), {}, {}},
  };
  Check(backendYdotool, std::begin(cases), std::end(cases));
}

// How a browser with a US layout sends a printable ASCII character: its key
// value, the physical key, and whether Shift is held around it.
struct UsKey {
  // The value as the layout produces it, so "a" and "A" are separate entries that share a physical
  // key and an evdev code.
  char character;
  std::string code;
  bool shift;
  std::string xdotool;  // the key name xdotool must receive
  std::string evdev;    // the key code ydotool must receive
};

// 33 punctuation marks including the space, 10 digits and 52 letters make 95 entries, the full
// range from 0x20 to 0x7E. The expectations are written out here instead of being taken from the
// key tables, so a wrong row in those tables shows up as a difference.
std::vector<UsKey> EveryPrintableAsciiCharacter() {
  std::vector<UsKey> keys = {
      {' ', "Space", false, "space", "57"},
      {'!', "Digit1", true, "exclam", "2"},
      {'"', "Quote", true, "quotedbl", "40"},
      {'#', "Digit3", true, "numbersign", "4"},
      {'$', "Digit4", true, "dollar", "5"},
      {'%', "Digit5", true, "percent", "6"},
      {'&', "Digit7", true, "ampersand", "8"},
      {'\'', "Quote", false, "apostrophe", "40"},
      {'(', "Digit9", true, "parenleft", "10"},
      {')', "Digit0", true, "parenright", "11"},
      {'*', "Digit8", true, "asterisk", "9"},
      {'+', "Equal", true, "plus", "13"},
      {',', "Comma", false, "comma", "51"},
      {'-', "Minus", false, "minus", "12"},
      {'.', "Period", false, "period", "52"},
      {'/', "Slash", false, "slash", "53"},
      {':', "Semicolon", true, "colon", "39"},
      {';', "Semicolon", false, "semicolon", "39"},
      {'<', "Comma", true, "less", "51"},
      {'=', "Equal", false, "equal", "13"},
      {'>', "Period", true, "greater", "52"},
      {'?', "Slash", true, "question", "53"},
      {'@', "Digit2", true, "at", "3"},
      {'[', "BracketLeft", false, "bracketleft", "26"},
      {'\\', "Backslash", false, "backslash", "43"},
      {']', "BracketRight", false, "bracketright", "27"},
      {'^', "Digit6", true, "asciicircum", "7"},
      {'_', "Minus", true, "underscore", "12"},
      {'`', "Backquote", false, "grave", "41"},
      {'{', "BracketLeft", true, "braceleft", "26"},
      {'|', "Backslash", true, "bar", "43"},
      {'}', "BracketRight", true, "braceright", "27"},
      {'~', "Backquote", true, "asciitilde", "41"},
  };
  // Indexed by the digit's value. On the keyboard 0 stands after 9, so its code is 11, while 1 to
  // 9 have the codes 2 to 10.
  const char* const digits[] = {"11", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  for (char d = '0'; d <= '9'; ++d)
    keys.push_back({d, std::string("Digit") + d, false, std::string(1, d), digits[d - '0']});
  // Indexed by place in the alphabet, but the codes follow the keyboard's rows, so they do not
  // rise with the letter: A is 30, Q is 16 and Z is 44. Swapping two entries would still compile
  // and keep the count at 95.
  const char* const letters[] = {"30", "48", "46", "32", "18", "33", "34", "35", "23", "36", "37", "38", "50",
                                 "49", "24", "25", "16", "19", "31", "20", "22", "47", "17", "45", "21", "44"};
  for (char c = 'A'; c <= 'Z'; ++c) {
    const char small = static_cast<char>(c - 'A' + 'a');
    // Both cases use the same code; only Shift and the xdotool name differ. The capital keeps its
    // own name, so with Shift held the expected combination is "shift+A" and not "shift+a".
    keys.push_back({small, std::string("Key") + c, false, std::string(1, small), letters[c - 'A']});
    keys.push_back({c, std::string("Key") + c, true, std::string(1, c), letters[c - 'A']});
  }
  return keys;
}

// The whole exchange for one character: Shift down, the key's down and up
// with Shift held, Shift up (the Shift messages only for a shifted one).
std::vector<InputMessage> Typed(const UsKey& k) {
  const Mods mods = k.shift ? Mods{{"shift", true}} : Mods{};
  std::vector<InputMessage> out;
  // A browser reports a modifier as held in the modifier's own keydown, so this message already
  // carries shift. The handler must not press Shift twice for it, once as the key and once as a
  // held modifier.
  if (k.shift) out.push_back(KeyMsg("down", "Shift", "ShiftLeft", mods));
  out.push_back(KeyMsg("down", std::string(1, k.character), k.code, mods));
  out.push_back(KeyMsg("up", std::string(1, k.character), k.code, mods));
  // The matching keyup no longer reports shift, so the handler can let go of it only by what the
  // record says.
  if (k.shift) out.push_back(KeyMsg("up", "Shift", "ShiftLeft"));
  return out;
}

// Runs the full exchange for each character under both tools, which ties the two key tables to the
// same set of browser messages.
TEST(HandleKey, EveryPrintableAsciiCharacterReachesBothTools) {
  const std::vector<UsKey> keys = EveryPrintableAsciiCharacter();
  // Guards the table itself: a row lost from it would otherwise just shrink the coverage without
  // failing anything.
  ASSERT_EQ(95u, keys.size());
  for (const UsKey& k : keys) {
    SCOPED_TRACE(std::string(1, k.character));
    // For "!" this is "shift+exclam". The separate Shift messages add no xdotool runs: the press
    // of a bare modifier does nothing, and by the time its release arrives the keyup of the
    // combination has already released shift.
    const std::string name = std::string(k.shift ? "shift+" : "") + k.xdotool;
    const std::string code = k.evdev;
    const Runs xdotool = {{"xdotool", "keydown", name}, {"xdotool", "keyup", name}};
    // Shift appears once in each direction although two messages report it as held: its own
    // keydown presses 42 and the key's keydown must not press it again. The key's release must
    // likewise not be repeated by its keyup.
    const Runs ydotool = k.shift ? Runs{{"ydotool", "key", "42:1"},
                                        {"ydotool", "key", code + ":1"},
                                        {"ydotool", "key", code + ":0"},
                                        {"ydotool", "key", "42:0"}}
                                 : Runs{{"ydotool", "key", code + ":1"}, {"ydotool", "key", code + ":0"}};
    // The backends get separate rigs and records, so the runs and held keys of one cannot hide a
    // leftover of the other.
    for (auto [backend, want] : {std::pair{backendXdotool, xdotool}, std::pair{backendYdotool, ydotool}}) {
      HandlerRig rig(backend);
      LogCapture log;
      HeldKeys held;
      for (const InputMessage& msg : Typed(k)) rig.handler.HandleKey(msg, held);
      EXPECT_EQ(want, rig.runner.Runs());
      EXPECT_EQ(Lines{}, log.Messages());
      EXPECT_TRUE(held.Empty());
    }
  }
}

// Key orders a browser produces, each with the runs it must make under
// each backend; none may leave a key held.
TEST(HandleKey, BrowserKeyOrdersLeaveNothingHeld) {
  const Mods ctrl = {{"ctrl", true}};
  const Mods shift = {{"shift", true}};
  struct Order {
    const char* name;
    std::vector<InputMessage> messages;
    Runs xdotool;
    Runs ydotool;
  };
  // The capital's keyup names "a", yet "A" is what was pressed; the physical code KeyA, the same
  // in both messages, links them, and without it "A" would stay down. With the right Ctrl, its own
  // keydown presses 97 and the next message's ctrl flag presses the left key, 29. The single
  // Control keyup must then release both, right first, or one would stay down.
  const Order orders[] = {
      {"Ctrl let go before the letter",
       {KeyMsg("down", "Control", "ControlLeft", ctrl), KeyMsg("down", "a", "KeyA", ctrl),
        KeyMsg("up", "Control", "ControlLeft"), KeyMsg("up", "a", "KeyA"), KeyMsg("down", "b", "KeyB"),
        KeyMsg("up", "b", "KeyB")},
       {{"xdotool", "keydown", "ctrl+a"},
        {"xdotool", "keyup", "ctrl"},
        {"xdotool", "keyup", "a"},
        {"xdotool", "keydown", "b"},
        {"xdotool", "keyup", "b"}},
       {{"ydotool", "key", "29:1"},
        {"ydotool", "key", "30:1"},
        {"ydotool", "key", "30:0"},
        {"ydotool", "key", "29:0"},
        {"ydotool", "key", "48:1"},
        {"ydotool", "key", "48:0"}}},
      {"the letter let go before Ctrl",
       {KeyMsg("down", "Control", "ControlLeft", ctrl), KeyMsg("down", "a", "KeyA", ctrl),
        KeyMsg("up", "a", "KeyA", ctrl), KeyMsg("up", "Control", "ControlLeft")},
       {{"xdotool", "keydown", "ctrl+a"}, {"xdotool", "keyup", "ctrl+a"}},
       {{"ydotool", "key", "29:1"},
        {"ydotool", "key", "30:1"},
        {"ydotool", "key", "30:0"},
        {"ydotool", "key", "29:0"}}},
      {"Shift let go before its capital, which comes up as a small letter",
       {KeyMsg("down", "Shift", "ShiftLeft", shift), KeyMsg("down", "A", "KeyA", shift),
        KeyMsg("up", "Shift", "ShiftLeft"), KeyMsg("up", "a", "KeyA")},
       {{"xdotool", "keydown", "shift+A"}, {"xdotool", "keyup", "shift"}, {"xdotool", "keyup", "A"}},
       {{"ydotool", "key", "42:1"},
        {"ydotool", "key", "30:1"},
        {"ydotool", "key", "30:0"},
        {"ydotool", "key", "42:0"}}},
      {"the right Ctrl key",
       {KeyMsg("down", "Control", "ControlRight", ctrl), KeyMsg("down", "c", "KeyC", ctrl),
        KeyMsg("up", "Control", "ControlRight"), KeyMsg("up", "c", "KeyC")},
       {{"xdotool", "keydown", "ctrl+c"}, {"xdotool", "keyup", "ctrl"}, {"xdotool", "keyup", "c"}},
       {{"ydotool", "key", "97:1"},
        {"ydotool", "key", "29:1"},
        {"ydotool", "key", "46:1"},
        {"ydotool", "key", "46:0"},
        {"ydotool", "key", "97:0"},
        {"ydotool", "key", "29:0"}}},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    for (auto [backend, want] : {std::pair{backendXdotool, order.xdotool}, std::pair{backendYdotool, order.ydotool}}) {
      HandlerRig rig(backend);
      HeldKeys held;
      // The same record goes through the whole order; a fresh one per message would lose the link
      // between a press and its release.
      for (const InputMessage& msg : order.messages) rig.handler.HandleKey(msg, held);
      EXPECT_EQ(want, rig.runner.Runs());
      EXPECT_TRUE(held.Empty());
    }
  }
}

// The session ends with keys down and no keyup ever arrives, so the release has to come entirely
// from the record.
TEST(HandleKey, KeysStillHeldAreReleasedAtSessionEnd) {
  const Mods ctrl = {{"ctrl", true}};
  const Mods ctrl_shift = {{"ctrl", true}, {"shift", true}};
  const InputMessage messages[] = {KeyMsg("down", "Control", "ControlLeft", ctrl),
                                   KeyMsg("down", "Shift", "ShiftLeft", ctrl_shift),
                                   KeyMsg("down", "B", "KeyB", ctrl_shift)};
  struct Want {
    InputBackend backend;
    Runs release;
    std::string log;
  };
  // Releases go in the reverse of the order of pressing. xdotool gets them in one run as a
  // combination, "B+shift+ctrl", ydotool in one run per key. B, code 48, is missing from the
  // ydotool list because its press already let it go; only the modifiers are still down.
  const Want wants[] = {
      {backendXdotool, {{"xdotool", "keyup", "B+shift+ctrl"}}, "Releasing keys held at session end: B, shift, ctrl"},
      {backendYdotool,
       {{"ydotool", "key", "42:0"}, {"ydotool", "key", "29:0"}},
       "Releasing keys held at session end: 42, 29"},
  };
  for (const Want& want : wants) {
    HandlerRig rig(want.backend);
    HeldKeys held;
    for (const InputMessage& msg : messages) rig.handler.HandleKey(msg, held);
    // Drops the runs of the presses, so that the comparison below covers the releases alone.
    rig.runner.Clear();
    LogCapture log;
    rig.handler.ReleaseHeldKeys(held);
    EXPECT_EQ(want.release, rig.runner.Runs());
    EXPECT_EQ(Lines{want.log}, log.Messages());
    EXPECT_TRUE(held.Empty());
    // Nothing left for a second call.
    rig.runner.Clear();
    // The first call took everything out of the record, so this one must find it empty and run
    // nothing. Repeating the call at the end of a session therefore cannot release a key twice.
    rig.handler.ReleaseHeldKeys(held);
    EXPECT_EQ(Runs{}, rig.runner.Runs());
  }
}

// The page's own repeats (keydowns of a key already down, as a browser sends
// while a person holds a key) type the key once each; the held modifiers
// stay down throughout.
TEST(HandleKey, RepeatedKeydownsTypeOnceEach) {
  const Mods ctrl = {{"ctrl", true}};
  std::vector<InputMessage> messages = {KeyMsg("down", "Control", "ControlLeft", ctrl)};
  for (int i = 0; i < 5; ++i) messages.push_back(KeyMsg("down", "a", "KeyA", ctrl));
  messages.push_back(KeyMsg("up", "a", "KeyA", ctrl));
  messages.push_back(KeyMsg("up", "Control", "ControlLeft"));
  Runs xdotool = {{"xdotool", "keydown", "ctrl+a"}};
  Runs ydotool = {{"ydotool", "key", "29:1"}};
  for (int i = 0; i < 5; ++i) {
    // With xdotool the key stays down after its keydown, so another keydown alone would not be a
    // new keystroke. Each of the four repeats first releases "a" and presses it again, without
    // naming ctrl, which must stay down. With ydotool each keydown is already a complete stroke
    // and needs no such pair.
    if (i > 0) xdotool.insert(xdotool.end(), {{"xdotool", "keyup", "a"}, {"xdotool", "keydown", "a"}});
    ydotool.insert(ydotool.end(), {{"ydotool", "key", "30:1"}, {"ydotool", "key", "30:0"}});
  }
  // The letter's keyup still reports ctrl and releases both, so the Control keyup that follows
  // adds no run. In total that makes 10 runs for xdotool and 12 for ydotool.
  xdotool.push_back({"xdotool", "keyup", "ctrl+a"});
  ydotool.push_back({"ydotool", "key", "29:0"});
  for (auto [backend, want] : {std::pair{backendXdotool, xdotool}, std::pair{backendYdotool, ydotool}}) {
    HandlerRig rig(backend);
    HeldKeys held;
    for (const InputMessage& msg : messages) rig.handler.HandleKey(msg, held);
    EXPECT_EQ(want, rig.runner.Runs());
    EXPECT_TRUE(held.Empty());
  }
}

// The keymap text of a layout, as a compositor hands it over.
std::string KeymapText(const char* layout, const char* variant = nullptr) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // The fields are rules, model, layout, variant and options, in that order. The null ones leave
  // the choice to libxkbcommon's defaults.
  const xkb_rule_names names = {nullptr, nullptr, layout, variant, nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string out = text;
  // The string belongs to the caller and comes from malloc, so it goes back through free, after
  // the copy into `out`.
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return out;
}

// With the desktop's keymap the key codes follow its layout: what a person
// on that layout's browser sends arrives as they meant it. (ydotool here
// stands for every route that presses keys by code.)
TEST(HandleKey, KeyCodesFollowTheDesktopsKeymap) {
  const Mods none;
  const Mods ctrl = {{"ctrl", true}};
  const Mods shift = {{"shift", true}};
  struct Layout {
    const char* layout;
    const char* variant;
    std::vector<InputMessage> messages;
    Runs want;
  };
  // One full stroke of a key: tap("21") is the two runs 21:1 and 21:0.
  auto tap = [](const char* code) {
    return Runs{{"ydotool", "key", std::string(code) + ":1"}, {"ydotool", "key", std::string(code) + ":0"}};
  };
  // Concatenates the parts into one flat list, so strokes and single modifier runs can be mixed in
  // the order they are expected.
  auto join = [](std::initializer_list<Runs> parts) {
    Runs out;
    for (const Runs& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  // Key codes name physical positions, so the German z sits on KeyY with code 21, where the US
  // table would give 44. "Z" arrives there without shift in its message, so 42 is pressed and
  // released around it. "@" uses the AltGr the browser already pressed, 100, which must not be
  // pressed a second time. Under "ru,us" a plain "a" is typed as text, but Ctrl+Z needs a real key
  // and takes 44.
  const Layout layouts[] = {
      // German: z and y on their own keys, @ with AltGr (the browser's own,
      // pressed once), a capital with the Shift its level needs, é as text,
      // a dead key then the composed character.
      {"de",
       nullptr,
       {KeyMsg("down", "z", "KeyY"), KeyMsg("up", "z", "KeyY"), KeyMsg("down", "AltGraph", "AltRight"),
        KeyMsg("down", "@", "KeyQ"), KeyMsg("up", "@", "KeyQ"), KeyMsg("up", "AltGraph", "AltRight"),
        KeyMsg("down", "Z", "KeyY"), KeyMsg("up", "Z", "KeyY"), KeyMsg("down", "\xC3\xA9", "KeyE"),
        KeyMsg("up", "\xC3\xA9", "KeyE"), KeyMsg("down", "Dead", "Backquote"), KeyMsg("up", "Dead", "Backquote"),
        KeyMsg("down", "\xC3\xAA", "KeyE"), KeyMsg("up", "\xC3\xAA", "KeyE"),
        KeyMsg("down", "Control", "ControlLeft", ctrl), KeyMsg("down", "z", "KeyY", ctrl),
        KeyMsg("up", "z", "KeyY", ctrl), KeyMsg("up", "Control", "ControlLeft")},
       join({tap("21"),
             {{"ydotool", "key", "100:1"}},
             tap("16"),
             {{"ydotool", "key", "100:0"}},
             {{"ydotool", "key", "42:1"}},
             tap("21"),
             {{"ydotool", "key", "42:0"}},
             {{"ydotool", "type", "\xC3\xA9"}},
             {{"ydotool", "type", "\xC3\xAA"}},
             {{"ydotool", "key", "29:1"}},
             tap("21"),
             {{"ydotool", "key", "29:0"}}})},
      // French: a on the US Q, and ! unshifted; the browser's Shift on 1.
      {"fr",
       nullptr,
       {KeyMsg("down", "a", "KeyQ"), KeyMsg("up", "a", "KeyQ"), KeyMsg("down", "!", "Slash"),
        KeyMsg("up", "!", "Slash"), KeyMsg("down", "Shift", "ShiftLeft", shift), KeyMsg("down", "1", "Digit1", shift),
        KeyMsg("up", "1", "Digit1", shift), KeyMsg("up", "Shift", "ShiftLeft")},
       join({tap("16"), tap("53"), {{"ydotool", "key", "42:1"}}, tap("2"), {{"ydotool", "key", "42:0"}}})},
      // Russian first: Latin letters are text; Ctrl+Z the key of the first
      // layout that bears z; Ctrl+Shift+T with the Shift of T's level.
      {"ru,us",
       nullptr,
       {KeyMsg("down", "\xD1\x84", "KeyA"), KeyMsg("up", "\xD1\x84", "KeyA"), KeyMsg("down", "a", "KeyA"),
        KeyMsg("down", "z", "KeyZ", ctrl), KeyMsg("up", "z", "KeyZ", ctrl),
        KeyMsg("down", "T", "KeyT", {{"ctrl", true}, {"shift", true}}),
        KeyMsg("up", "T", "KeyT", {{"ctrl", true}, {"shift", true}})},
       join({tap("30"),
             {{"ydotool", "type", "a"}},
             {{"ydotool", "key", "29:1"}},
             tap("44"),
             {{"ydotool", "key", "29:0"}},
             {{"ydotool", "key", "29:1"}, {"ydotool", "key", "42:1"}},
             tap("20"),
             {{"ydotool", "key", "42:0"}, {"ydotool", "key", "29:0"}}})},
      {"us",
       "dvorak",
       {KeyMsg("down", "o", "KeyS", none), KeyMsg("up", "o", "KeyS"), KeyMsg("down", "z", "Slash"),
        KeyMsg("up", "z", "Slash")},
       join({tap("31"), tap("53")})},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.layout);
    HandlerRig rig(backendYdotool);
    // The keymap has to be set before the first message, since it decides which code each key
    // value gets.
    rig.handler.SetKeymap(KeymapText(l.layout, l.variant));
    LogCapture log;
    HeldKeys held;
    for (const InputMessage& msg : l.messages) rig.handler.HandleKey(msg, held);
    EXPECT_EQ(l.want, rig.runner.Runs());
    EXPECT_EQ(Lines{}, log.Messages());
    EXPECT_TRUE(held.Empty());
  }
}

// The backend is checked before anything else, so even the Ctrl+Alt+Del request, which is logged
// under the other backends, leaves no trace here.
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
  // Fails only the first run, the press of Ctrl (29:1), and lets the others succeed.
  rig.runner.decide = [&run](const FakeRunner::Argv&) { return ++run != 1; };
  HeldKeys held;
  rig.handler.HandleKey(KeyMsg("down", "a", "KeyA", kCtrlShift), held);
  // The runs are 29:1, 42:1, 30:1 and 30:0: a failed modifier does not stop the keys after it. The
  // failure shows up in errorCount, and the message still counts as one key action because runs
  // were made for it.
  EXPECT_EQ(4u, rig.runner.Runs().size());
  EXPECT_EQ(1u, rig.handler.errorCount.load());
  EXPECT_EQ(1u, rig.handler.keyCount.load());
}

}  // namespace
}  // namespace orvanta
