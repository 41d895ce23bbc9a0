// Start-up's choice of how browser origins are admitted: the policy the
// configured allow-list gives, the log line that says which, and for no list
// the desktop's notification service as the way to ask the user. Called once
// on the main thread; what it builds lives until the process ends.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/environment.h"

namespace orvanta {

class ExitPolicy;
class OriginGate;

// `allowedOrigins`: the list as configured (comma separated), or none. A
// question keeps a pending exit from ending the process while the user
// decides: the grace period starts again once it is answered.
std::shared_ptr<OriginGate> MakeOriginGate(const std::optional<std::string>& allowedOrigins,
                                           const EnvironmentReader& getenv, ExitPolicy& exitPolicy);

}  // namespace orvanta
