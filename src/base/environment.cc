/*
 * Maps null to an empty string, since std::string must not be built from null.
 */
#include "base/environment.h"

#include <cstdlib>

namespace orvanta {

std::string ReadEnvironment(const EnvironmentReader& getenv, const char* name) {
  const char* value = getenv ? getenv(name) : std::getenv(name);
  return value ? value : "";
}

}  // namespace orvanta
