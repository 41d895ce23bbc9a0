// The check page (examples/check.html), carried in the binary and served on a
// plain GET of "/" or "/check", so that the page has the helper's own origin
// and needs no question. Constant data: any thread may read it.
#pragma once

#include <string_view>

namespace orvanta {

// The page's bytes (UTF-8 HTML).
std::string_view CheckPage();

// True for the paths the page is served on.
bool IsCheckPagePath(std::string_view path);

}  // namespace orvanta
