// Boost.JSON is used header-only: this is the one translation unit that
// compiles its implementation. No other file may include <boost/json/src.hpp>.
#include <boost/json/src.hpp>
