// Fuzzes the screen-size parsers: the standard output of xdpyinfo, xrandr
// or wlr-randr (the first byte picks which), and the number and field readers
// under them.
#include <cstring>
#include <string>

#include "base/utf8_text.h"
#include "fuzz/fuzz_support.h"
#include "input/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanta;
  using namespace orvanta::fuzz;
  if (size == 0) return 0;
  static constexpr ScreenProbe kProbes[] = {ScreenProbe::kXdpyinfo, ScreenProbe::kXrandr, ScreenProbe::kWlrRandr};
  ScreenProbe probe = kProbes[data[0] % 3];
  std::string_view output = AsText(data + 1, size - 1);
  (void)ParseScreenProbe(probe, output);

  std::string_view trimmed = TrimUnicodeSpace(output);
  FUZZ_CHECK(TrimUnicodeSpace(trimmed) == trimmed, "trimming twice changes nothing");
  for (std::string_view field : SplitFields(output)) {
    FUZZ_CHECK(!field.empty(), "no empty field");
    FUZZ_CHECK(TrimUnicodeSpace(field) == field, "fields hold no outer white space");
  }
  (void)ParseDimension(output);

  // Every 64-bit value reads back from its decimal text.
  if (size >= 9) {
    int64_t value;
    std::memcpy(&value, data + 1, sizeof value);
    FUZZ_CHECK(ParseDimension(std::to_string(value)) == value, "decimal round trip");
  }
  return 0;
}
