#include "app/config.h"

#include "base/log.h"

namespace orvanta {

// Placeholder: only the command line is read so far.
HelperConfig LoadConfig(const std::string& serverKeyOption) {
  HelperConfig config;
  if (!serverKeyOption.empty()) {
    LogLine("[CONFIG] Server key from command line");
    config.ServerKey = serverKeyOption;
  } else {
    LogLine("[CONFIG] No configuration found (server key verification disabled)");
  }
  return config;
}

}  // namespace orvanta
