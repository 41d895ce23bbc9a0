// Encoding of the messages the helper sends to the browser: hello,
// input_stats, system and local_activity. Each payload is one compact JSON
// object with its members in ascending byte order of their names, followed by
// one line feed. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/build_info.h"

namespace orvanta {

// Appends `text` as a JSON string literal: quote and backslash escaped, \n \r
// \t \b \f as two-character escapes, other control characters and < > & U+2028
// U+2029 as \u00xx-style escapes with lower-case hex digits, every byte that is
// not part of valid UTF-8 as \ufffd; everything else as it is.
void AppendJsonString(std::string* out, std::string_view text);

// Collects members in any order and writes the object sorted by name.
class JsonObjectWriter {
 public:
  void AddString(std::string name, std::string_view value);
  void AddUint(std::string name, uint64_t value);
  // The compact object followed by "\n".
  std::string Finish();

 private:
  std::vector<std::pair<std::string, std::string>> members_;  // name, encoded value
};

// {"platform":"linux-amd64","serverKey":...,"type":"hello","version":"1.0"};
// serverKey only when `server_key` is not empty.
std::string EncodeHello(std::string_view server_key);
std::string EncodeInputStats(uint64_t error_count, uint64_t key_count, uint64_t mouse_count);
std::string EncodeSystemEvent(std::string_view event, std::string_view message);
std::string EncodeLocalActivity();

}  // namespace orvanta
