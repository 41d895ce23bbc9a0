// Text typing: xdotool takes the whole text (in pieces when it is too long
// for one argument), ydotool one character per run.
#include <string>

#include "input/input_handler.h"
#include "tools/utf8.h"
#include "tools/xdotool.h"
#include "tools/ydotool.h"

namespace orvanta {

void InputHandler::HandleType(const std::string& text) {
  switch (backend) {
    case backendXdotool:
      for (const auto& args : xdotool::TypeText(text)) inject("xdotool", args);
      break;
    case backendYdotool:
      // One run per code point; a byte that begins no well-formed character
      // is typed as U+FFFD. A failing character does not stop the rest.
      for (const std::string& character : Utf8Characters(text)) {
        inject("ydotool", ydotool::TypeCharacter(character));
      }
      break;
    default:
      break;
  }
}

}  // namespace orvanta
