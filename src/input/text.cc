// Text typing: xdotool takes the whole text (in pieces when it is too long
// for one argument), ydotool one character per run.
#include <string>

#include "input/input_handler.h"
#include "base/utf8_text.h"
#include "tools/xdotool.h"
#include "tools/ydotool.h"

namespace orvanta {
namespace {

// "--delay" "10": 10 ms per character.
constexpr uint32_t kTextDelayUs = 10000;

}  // namespace

void InputHandler::HandleType(const std::string& text) {
  switch (backend.load()) {
    case backendXdotool:
      // In-process, each piece is what its xdotool run would type: the last
      // argument, after any "--".
      for (const auto& args : xdotool::TypeText(text)) {
        injectXdotool(args, [&](Injector& i) { return i.Type(args.back(), kTextDelayUs); });
      }
      break;
    case backendYdotool:
      // One run per code point; a byte that begins no well-formed character
      // is typed as U+FFFD. A failing character does not stop the rest.
      for (const std::string& character : Utf8Characters(text)) {
        inject("ydotool", ydotool::TypeCharacter(character));
      }
      break;
    case backendWaylandVirtual:
    case backendDesktopPortal:
      // The whole text: the compositor's devices through a keymap of its own
      // characters; the portal through the desktop's keymap.
      injectVirtual(virtual_input_->Type(text));
      break;
    default:
      break;
  }
}

}  // namespace orvanta
