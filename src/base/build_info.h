// What this build of the helper is: its version and the platform it was built
// for, as start-up prints them and the hello reports them. Constants; any
// thread may read them.
#pragma once

namespace orvanta {

inline constexpr const char* kHelperVersion = ORVANTA_VERSION;  // from project(VERSION)
inline constexpr const char* kOsName = "linux";
inline constexpr const char* kArchName = "amd64";

}  // namespace orvanta
