/*
 * Compares encoder output byte for byte, first as whole payloads, then for single strings and for
 * the order of members.
 */
#include "session/outbound.h"

#include <gtest/gtest.h>

#include "base/build_info.h"

namespace orvanta {
namespace {

TEST(Outbound, WholePayloads) {
  const std::string platform = std::string(kOsName) + "-" + kArchName;
  EXPECT_EQ("{\"platform\":\"" + platform + "\",\"type\":\"hello\",\"version\":\"" + kHelperVersion + "\"}\n",
            EncodeHello(""));
  EXPECT_EQ("{\"platform\":\"" + platform +
                "\",\"serverKey\":\"k\\u003c1\\u003e\",\"type\":\"hello\","
                "\"version\":\"" +
                kHelperVersion + "\"}\n",
            EncodeHello("k<1>"));
  // The largest uint64_t must come out with all its digits and without quotes.
  EXPECT_EQ(
      "{\"errorCount\":3,\"keyCount\":0,\"mouseCount\":18446744073709551615,"
      "\"type\":\"input_stats\"}\n",
      EncodeInputStats(3, 0, UINT64_MAX));
  EXPECT_EQ("{\"event\":\"resume\",\"message\":\"back \\\"on\\\"\",\"type\":\"system\"}\n",
            EncodeSystemEvent("resume", "back \"on\""));
  EXPECT_EQ("{\"type\":\"local_activity\"}\n", EncodeLocalActivity());
}

TEST(Outbound, StringEscapes) {
  struct Case {
    // std::string rather than a char pointer, so that the case beginning with a NUL byte keeps its
    // four bytes.
    std::string in, want;
  };
  // The literal with \xFF is split before the a, which would otherwise be read as another hex
  // digit. ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids, so its three bytes are
  // replaced one by one.
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\0\x01\x1f\x1b", 4), "\"\\u0000\\u0001\\u001f\\u001b\""},
      {"\x7f/", "\"\x7f/\""},
      {"<a href=x>&amp;", "\"\\u003ca href=x\\u003e\\u0026amp;\""},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA", "\"\\u2028\\u2029\xE2\x80\xAA\""},
      {"h\xC3\xA9 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xFF"
       "a\xE2\x82",
       "\"\\ufffda\\ufffd\\ufffd\""},
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(&out, c.in);
    EXPECT_EQ(c.want, out);
  }
}

TEST(Outbound, MembersSortedByBytes) {
  JsonObjectWriter w;
  w.AddString("b", "2");
  w.AddUint("B", 1);
  w.AddString("\xC3\xA9", "3");
  w.AddString("a", "4");
  // First bytes 0x42, 0x61, 0x62 and 0xC3 in that order; compared as signed char, 0xC3 would come
  // first.
  EXPECT_EQ("{\"B\":1,\"a\":\"4\",\"b\":\"2\",\"\xC3\xA9\":\"3\"}\n", w.Finish());
}

}  // namespace
}  // namespace orvanta
