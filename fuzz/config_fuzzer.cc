// Fuzzes the configuration reader: the content of a helper.conf, in either
// form (a JSON object or key = value lines), and the allow-list it may give.
#include <string>

#include "app/config.h"
#include "base/utf8_text.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanta;
  using namespace orvanta::fuzz;
  QuietLog();
  std::string_view content = AsText(data, size);
  HelperConfig config = ParseConfigText(content);

  std::string_view trimmed = TrimUnicodeSpace(content);
  FUZZ_CHECK(TrimUnicodeSpace(trimmed) == trimmed, "trimming twice changes nothing");
  if (trimmed.empty() || trimmed.front() != '{') {
    // The line form: values are single trimmed lines.
    FUZZ_CHECK(TrimUnicodeSpace(config.ServerKey) == config.ServerKey, "a line value is trimmed");
    FUZZ_CHECK(config.ServerKey.find('\n') == std::string::npos, "a line value is one line");
  }
  if (config.allowedOrigins) {
    for (const std::string& origin : SplitOrigins(*config.allowedOrigins)) {
      FUZZ_CHECK(!origin.empty(), "no empty origin");
      FUZZ_CHECK(origin.find(',') == std::string::npos, "origins are split at commas");
      FUZZ_CHECK(origin.front() != ' ' && origin.back() != ' ', "origins are trimmed");
    }
  }
  return 0;
}
