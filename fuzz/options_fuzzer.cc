// Fuzzes the command-line parser: the input is an argument vector, one
// argument per NUL-separated piece.
#include <string>
#include <vector>

#include "app/options.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvanta;
  using namespace orvanta::fuzz;
  std::vector<std::string> args = SplitAtNul(AsText(data, size), 32);
  Options options;
  std::string err;
  ParseResult result = ParseOptions(args, &options, &err);
  FUZZ_CHECK(result != ParseResult::kError || !err.empty(), "an error says what is wrong");

  // The same arguments always read the same way.
  Options again;
  std::string err_again;
  FUZZ_CHECK(ParseOptions(args, &again, &err_again) == result, "parsing is deterministic");
  FUZZ_CHECK(err_again == err, "the same error");
  FUZZ_CHECK(again.port == options.port && again.exitDelay == options.exitDelay && again.log == options.log &&
                 again.serverKey == options.serverKey && again.allowedOrigins == options.allowedOrigins,
             "the same values");
  if (result == ParseResult::kHelp || result == ParseResult::kError) {
    FUZZ_CHECK(UsageText(args.front()).rfind("Usage of ", 0) == 0, "the usage text");
  }
  return 0;
}
