// The seam through which the helper reads its environment variables, so that
// tests can hand in an environment of their own. Any thread may call it, as
// long as nothing changes the process environment meanwhile.
#pragma once

#include <functional>
#include <string>

namespace orvanta {

// Answers like ::getenv: the value of the variable named, or null when unset.
using EnvironmentReader = std::function<const char*(const char*)>;

// The value of `name` read through `getenv` (::getenv when `getenv` is
// empty), or the empty string when it is unset.
std::string ReadEnvironment(const EnvironmentReader& getenv, const char* name);

}  // namespace orvanta
