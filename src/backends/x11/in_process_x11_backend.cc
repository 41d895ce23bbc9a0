#include "backends/x11/in_process_x11_backend.h"

namespace orvanta {
namespace {

// xdotool's own pace for "type" without "--delay": 12 ms per character.
constexpr uint32_t kDefaultTypeDelayUs = 12000;
// "--delay" "10": 10 ms per character.
constexpr uint32_t kTextDelayUs = 10000;

}  // namespace

bool InProcessX11Backend::done(InjectResult result, bool* ok) {
  switch (result) {
    case InjectResult::kOk:
      *ok = true;
      return true;
    case InjectResult::kFailed:
      countFailure();
      *ok = false;
      return true;
    case InjectResult::kLost:
      break;
  }
  return false;
}

bool InProcessX11Backend::move(int64_t x, int64_t y) {
  bool ok;
  return done(injector_.Move(x, y), &ok) ? ok : XdotoolBackend::move(x, y);
}

bool InProcessX11Backend::buttonDown(int button) {
  bool ok;
  return done(injector_.ButtonDown(button), &ok) ? ok : XdotoolBackend::buttonDown(button);
}

bool InProcessX11Backend::buttonUp(int button) {
  bool ok;
  return done(injector_.ButtonUp(button), &ok) ? ok : XdotoolBackend::buttonUp(button);
}

bool InProcessX11Backend::wheel(bool down, int64_t steps) {
  for (int64_t step = 0; step < steps; ++step) {
    bool ok;
    if (!done(injector_.Wheel(down), &ok)) return XdotoolBackend::wheel(down, steps);
    if (!ok) return false;  // a failed step ends the message, counted once
  }
  return true;
}

bool InProcessX11Backend::doubleClick(int button) {
  bool ok;
  return done(injector_.DoubleClick(button), &ok) ? ok : XdotoolBackend::doubleClick(button);
}

bool InProcessX11Backend::keyDown(std::string_view combo) {
  bool ok;
  return done(injector_.KeyDown(combo), &ok) ? ok : XdotoolBackend::keyDown(combo);
}

bool InProcessX11Backend::keyUp(std::string_view combo) {
  bool ok;
  return done(injector_.KeyUp(combo), &ok) ? ok : XdotoolBackend::keyUp(combo);
}

bool InProcessX11Backend::typeCharacter(std::string_view character) {
  bool ok;
  return done(injector_.Type(character, kDefaultTypeDelayUs), &ok) ? ok : XdotoolBackend::typeCharacter(character);
}

bool InProcessX11Backend::typePiece(const std::vector<std::string>& args) {
  bool ok;
  return done(injector_.Type(args.back(), kTextDelayUs), &ok) ? ok : XdotoolBackend::typePiece(args);
}

}  // namespace orvanta
