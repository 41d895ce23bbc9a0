#include <cstdlib>
#include <string>

#include "base/log.h"
#include "input/input_handler.h"
#include "session/server.h"
#include "tools/runner.h"

int main() {
  orvanta::LogLine("=== Orvanta Helper v1.0 ===");
  return 0;
}
