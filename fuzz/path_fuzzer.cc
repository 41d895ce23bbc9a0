// Fuzzes the request-path cleaner and the escaping of the redirect body. A
// cleaned path must be clean: cleaning it again changes nothing, so a
// redirect never leads to another redirect.
#include <string>

#include "fuzz/fuzz_support.h"
#include "session/handshake.h"

namespace {

std::string Unescape(std::string_view html) {
  static constexpr std::pair<std::string_view, char> kRefs[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (size_t i = 0; i < html.size();) {
    bool matched = false;
    for (const auto& [ref, c] : kRefs) {
      if (html.substr(i, ref.size()) == ref) {
        out.push_back(c);
        i += ref.size();
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(html[i++]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanta;
  using namespace orvanta::fuzz;
  std::string_view path = AsText(data, size);
  std::string clean = CleanPath(path);
  FUZZ_CHECK(CleanPath(clean) == clean, "cleaning twice changes nothing");
  FUZZ_CHECK(!clean.empty() && clean.front() == '/', "an absolute path");
  FUZZ_CHECK(clean.find("//") == std::string::npos, "no empty segment");
  std::string slashed = clean + "/";
  FUZZ_CHECK(slashed.find("/./") == std::string::npos && slashed.find("/../") == std::string::npos, "no dot segment");

  std::string html = EscapeHtml(path);
  FUZZ_CHECK(html.find_first_of("<>\"'") == std::string::npos, "no markup characters");
  FUZZ_CHECK(Unescape(html) == path, "escaping loses nothing");
  return 0;
}
