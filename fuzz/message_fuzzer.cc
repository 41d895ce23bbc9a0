// Fuzzes the inbound message decoder: every payload a page can send. A
// payload that decodes is encoded again with the helper's own JSON string
// encoder and must decode to the same message (the decoder's output is a fixed
// point); every payload is then handled as a session handles it, through both
// backends, into recording fake runners whose argument vectors are checked.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "input/input_handler.h"
#include "session/message_codec.h"
#include "session/outbound.h"
#include "session/session.h"
#include "session/session_context.h"
#include "tools/fake_runner.h"
#include "tools/xdotool.h"

namespace orvanta::fuzz {
namespace {

void AppendMember(std::string* out, const char* name, std::string_view text) {
  AppendJsonString(out, name);
  out->push_back(':');
  AppendJsonString(out, text);
  out->push_back(',');
}

void AppendNumber(std::string* out, const char* name, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "\"%s\":%.17g,", name, value);
  out->append(buf);
}

// The message as one JSON object holding every field.
std::string Encode(const InputMessage& m) {
  std::string out = "{";
  AppendMember(&out, "type", m.Type);
  AppendMember(&out, "action", m.Action);
  AppendNumber(&out, "x", m.X);
  AppendNumber(&out, "y", m.Y);
  out += "\"button\":" + std::to_string(m.Button) + ",";
  AppendNumber(&out, "deltaY", m.DeltaY);
  AppendMember(&out, "key", m.Key);
  AppendMember(&out, "code", m.Code);
  AppendMember(&out, "event", m.Event);
  AppendMember(&out, "message", m.Message);
  AppendMember(&out, "text", m.Text);
  out += "\"modifiers\":{";
  bool first = true;
  for (const auto& [name, held] : m.Modifiers) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(&out, name);
    out += held ? ":true" : ":false";
  }
  out += "}}";
  return out;
}

bool Same(const InputMessage& a, const InputMessage& b) {
  return a.Type == b.Type && a.Action == b.Action && a.X == b.X && a.Y == b.Y && a.Button == b.Button &&
         a.DeltaY == b.DeltaY && a.Key == b.Key && a.Code == b.Code && a.Modifiers == b.Modifiers &&
         a.Event == b.Event && a.Message == b.Message && a.Text == b.Text;
}

// One backend's handler over a recording runner with its tool installed.
struct Backend {
  explicit Backend(InputBackend which, const char* tool) : input(runner), tool(tool) {
    runner.installed = {tool};
    input.backend = which;
    input.displayServer = which == backendYdotool ? displayWayland : displayX11;
    input.screenWidth = 1920;
    input.screenHeight = 1080;
    context.input = &input;
  }
  FakeRunner runner;
  InputHandler input;
  SessionContext context;
  const char* tool;
};

void CheckRuns(Backend& b) {
  for (const FakeRunner::Argv& argv : b.runner.Runs()) {
    FUZZ_CHECK(argv.size() >= 2 && argv[0] == b.tool, "a run of the backend's own tool");
    for (const std::string& arg : argv) {
      FUZZ_CHECK(IsWellFormedUtf8(arg), "every argument is UTF-8");
      FUZZ_CHECK(arg.size() <= xdotool::kMaxWholeText, "every argument fits the kernel's limit");
    }
    // A text that begins with "-" would be read as an option (xdotool type
    // "--file=..." types a file): it must follow a "--". (ydotool types one
    // character per run; a lone "-" is no option.)
    if (argv[0] == "xdotool" && argv[1] == "type" && argv.back()[0] == '-') {
      FUZZ_CHECK(argv.size() >= 3 && argv[argv.size() - 2] == "--", "a dash text after --");
    }
  }
  b.runner.Clear();
}

}  // namespace
}  // namespace orvanta::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanta;
  using namespace orvanta::fuzz;
  QuietLog();
  static Backend xdotool_backend(backendXdotool, "xdotool");
  static Backend ydotool_backend(backendYdotool, "ydotool");

  // Decoded as the session decodes, then checked.
  QueuedMessage queued = DecodeForQueue(std::string(AsText(data, size)));
  if (!queued.decoded) {
    FUZZ_CHECK(!queued.parseError.empty(), "a rejection says why");
  } else {
    const InputMessage& msg = queued.message;
    for (const std::string* text : {&msg.Type, &msg.Action, &msg.Key, &msg.Code, &msg.Event, &msg.Message, &msg.Text}) {
      FUZZ_CHECK(IsWellFormedUtf8(*text), "decoded texts are UTF-8");
    }
    std::string encoded = Encode(msg);
    InputMessage again;
    std::string err;
    FUZZ_CHECK(DecodeInputMessage(encoded, &again, &err), err.c_str());
    FUZZ_CHECK(Same(msg, again), encoded.c_str());
  }

  // Handled as the session handles it, through both backends.
  // A key it leaves pressed is released as at the end of a session.
  for (Backend* b : {&xdotool_backend, &ydotool_backend}) {
    HeldKeys held;
    HandleMessage(b->context, queued, held);
    b->input.ReleaseHeldKeys(held);
    CheckRuns(*b);
  }
  return 0;
}
