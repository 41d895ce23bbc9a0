// TEMPORARY: Boost.JSON's compiled part until the endpoint's copy is merged.
#include <boost/json/src.hpp>
