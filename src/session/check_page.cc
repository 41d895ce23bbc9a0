#include "session/check_page.h"

namespace orvanta {
namespace {

// Generated at build time from examples/check.html.
constexpr unsigned char kCheckPage[] = {
#include "check_page.inc"
};

}  // namespace

std::string_view CheckPage() { return {reinterpret_cast<const char*>(kCheckPage), sizeof kCheckPage}; }

bool IsCheckPagePath(std::string_view path) { return path == "/" || path == "/check"; }

}  // namespace orvanta
