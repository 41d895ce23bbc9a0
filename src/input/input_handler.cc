#include "input/input_handler.h"

#include <cstdlib>

#include "base/log.h"

namespace orvanta {

// Placeholder: backend and screen detection are not built yet.
bool InputHandler::Init(std::string* err, const std::function<const char*(const char*)>&) {
  *err = "no input injection backend available";
  return false;
}

void InputHandler::HandleMouse(InputMessage) {}
void InputHandler::HandleKey(InputMessage) {}
void InputHandler::HandleType(const std::string&) {}

void InputHandler::StartLocalActivityDetection(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(activity_mutex_);
  onLocalActivity = std::move(callback);
}

void InputHandler::StopLocalActivityDetection() {}

}  // namespace orvanta
