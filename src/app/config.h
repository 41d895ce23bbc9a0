// HelperConfig and its resolution at start-up: the server key from the
// command line, ORVANTA_SERVER_KEY, helper.conf beside the executable or
// /etc/orvanta/helper.conf. Runs once on the main thread before any other
// thread exists; the result is read-only afterwards. The key is never logged.
#pragma once

#include <string>

namespace orvanta {

struct HelperConfig {
  std::string ServerKey;  // empty: no key configured
};

// Resolves the key, logging one "[CONFIG] " line naming its source. Never fails.
HelperConfig LoadConfig(const std::string& serverKeyOption);

}  // namespace orvanta
