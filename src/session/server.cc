#include "session/server.h"

namespace orvanta {

// Placeholder until the endpoint lands.
bool Serve(const std::string&, int, const SessionContext&, std::string* err, int) {
  *err = "not implemented";
  return false;
}

}  // namespace orvanta
