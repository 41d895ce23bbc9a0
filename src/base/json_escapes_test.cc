/*
 * Checks ReplaceLoneSurrogateEscapes with a table of JSON texts and their exact results, then
 * checks apart that unchanged input comes back without a copy.
 */
#include "base/json_escapes.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(JsonEscapes, LoneSurrogatesBecomeReplacementCharacter) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"no escapes", R"({"a":"b"})", R"({"a":"b"})"},
      {"other escapes", R"("\n\u00e9\"\/")", R"("\n\u00e9\"\/")"},
      {"high alone", R"("a\ud800b")", R"("a\uFFFDb")"},
      {"low alone", R"("a\uDC00b")", R"("a\uFFFDb")"},
      {"high at the end", R"("\udbff")", R"("\uFFFD")"},
      {"pair kept", R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {"high then high then low", R"("\ud800\ud83d\ude00")", R"("\uFFFD\ud83d\ude00")"},
      {"pair then lone low", R"("\ud83d\ude00\ude00")", R"("\ud83d\ude00\uFFFD")"},
      {"low then high", R"("\udc00\ud800")", R"("\uFFFD\uFFFD")"},
      {"high then escaped letter", R"("\ud800\n")", R"("\uFFFD\n")"},
      {"escaped backslash before u", R"("\\ud800")", R"("\\ud800")"},
      {"escaped backslash then escape", R"("\\\ud800")", R"("\\\uFFFD")"},
      {"short escape left to the parser", R"("\ud80")", R"("\ud80")"},
      {"backslash at the end", "\"\\", "\"\\"},
      {"in a member name", R"({"\udc00":1})", R"({"\uFFFD":1})"},
  };
  for (const Case& c : cases) {
    std::string storage;
    EXPECT_EQ(ReplaceLoneSurrogateEscapes(c.in, &storage), c.want) << c.name;
  }
}

TEST(JsonEscapes, NoCopyWhenNothingChanges) {
  std::string storage;
  std::string_view in = R"({"text":"\ud83d\ude00 \\ud800"})";
  // Compares addresses, not text: a copy with equal content would fail here.
  EXPECT_EQ(ReplaceLoneSurrogateEscapes(in, &storage).data(), in.data());
  EXPECT_TRUE(storage.empty());
}

}  // namespace
}  // namespace orvanta
