/*
 * Runs DecodeInputMessage over a table of payloads and checks each outcome against a record built
 * by hand. Small builders make the expected InputMessage values and set only the raw fields;
 * ExpectSame works out the expected kind and verb from the text and compares the rest field by
 * field. Accepted payloads must match their record, rejected ones must come with a non-empty
 * description. Two further tests cover what a table row cannot: decoding twice into one record,
 * and keeping browser text out of the error description.
 */
#include "session/message_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta {
namespace {

// One decoding case: a payload and either the expected record or a failure.
struct DecodeCase {
  // Shown by SCOPED_TRACE when a check fails, since all rows run inside one test.
  std::string name;
  std::string payload;
  // The expected return value; when false, the test asks for an error description and leaves want
  // unread.
  bool ok;
  InputMessage want;
};

// Leaves kind and verb at their defaults, because ExpectSame derives the expected ones from Type
// and Action. Without an action the record stands for a payload that has no such member.
InputMessage Msg(std::string type, std::string action = "") {
  InputMessage m;
  m.Type = std::move(type);
  m.Action = std::move(action);
  return m;
}

InputMessage Mouse(double x, double y, int64_t button, double delta_y) {
  InputMessage m = Msg("mouse", "move");
  m.X = x;
  m.Y = y;
  m.Button = button;
  m.DeltaY = delta_y;
  return m;
}

// An empty map stands for absent modifiers, which is what the "null modifiers" case expects
// although an earlier member had set ctrl.
InputMessage WithModifiers(std::map<std::string, bool> mods) {
  InputMessage m = Msg("key", "down");
  m.Modifiers = std::move(mods);
  return m;
}

InputMessage WithText(std::string text) {
  InputMessage m = Msg("clipboard", "type");
  m.Text = std::move(text);
  return m;
}

// Each field holds a different letter, so a value that lands in the wrong field makes the
// comparison fail.
InputMessage AllText() {
  InputMessage m = Msg("t", "a");
  m.Key = "k";
  m.Code = "c";
  m.Event = "e";
  m.Message = "m";
  m.Text = "x";
  return m;
}

const InputMessage kEmpty;
// Fills the want column of rejected payloads and is not compared, since the decoder leaves the
// record unspecified after a failure.
const InputMessage kFail;

// Rows whose record fits no builder make it with a lambda called on the spot, which sets just the
// fields in question on a default record.
std::vector<DecodeCase> Cases() {
  // A hex escape in a C++ literal takes in every hex digit after it, so literals are cut where the
  // next letter is one, as between \x82 and A. In that row E2 82 starts a three-byte character
  // that is never finished, and C0 and FF are never valid in UTF-8, so the text becomes two
  // U+FFFD, A and two more. ED A0 80 would encode a surrogate, which UTF-8 forbids, hence three
  // U+FFFD.
  return {
      // Shape of the payload.
      {"empty object", "{}", true, kEmpty},
      {"null payload", "null", true, kEmpty},
      {"null with white space", " \n null \t", true, kEmpty},
      {"object then line feed", "{\"type\":\"mouse\"}\n", true, Msg("mouse")},
      {"white space around", " \r\n\t{\"type\":\"key\"} \r\n", true, Msg("key")},
      {"two objects", "{}{}", false, kFail},
      {"object then garbage", "{} x", false, kFail},
      {"not JSON", "hello", false, kFail},
      {"empty payload", "", false, kFail},
      {"only white space", "  ", false, kFail},
      {"truncated", "{\"type\":\"mouse\"", false, kFail},
      {"trailing comma", "{\"type\":\"mouse\",}", false, kFail},
      {"top-level array", "[]", false, kFail},
      {"top-level string", "\"mouse\"", false, kFail},
      {"top-level number", "1", false, kFail},
      {"top-level bool", "true", false, kFail},
      {"comment", "{/* c */}", false, kFail},
      // Names.
      {"names in any case", "{\"Type\":\"mouse\",\"ACTION\":\"move\",\"X\":0.5}", true,
       [] {
         InputMessage m = Msg("mouse", "move");
         m.X = 0.5;
         return m;
       }()},
      {"deltay spelled oddly", "{\"DELTAy\":-3}", true,
       [] {
         InputMessage m;
         m.DeltaY = -3;
         return m;
       }()},
      {"kelvin sign folds to k",
       "{\"\xE2\x84\xAA"
       "ey\":\"a\"}",
       true,
       [] {
         // The bytes E2 84 AA are U+212A, the Kelvin sign, whose lower case is a plain k, so
         // matching names by ASCII letter case alone would skip this member.
         InputMessage m;
         m.Key = "a";
         return m;
       }()},
      {"long s folds to s",
       "{\"me\xC5\xBF\xC5\xBF"
       "age\":\"hi\"}",
       true,
       [] {
         // C5 BF is U+017F, the long s, which folds to s; with two of them the name still has to
         // match "message".
         InputMessage m;
         m.Message = "hi";
         return m;
       }()},
      {"every text field",
       "{\"type\":\"t\",\"action\":\"a\",\"key\":\"k\",\"code\":\"c\","
       "\"event\":\"e\",\"message\":\"m\",\"text\":\"x\"}",
       true, AllText()},
      {"later value wins", "{\"type\":\"a\",\"TYPE\":\"b\"}", true, Msg("b")},
      {"null leaves a field as it is", "{\"type\":\"a\",\"type\":null,\"x\":null}", true, Msg("a")},
      {"value type case-sensitive", "{\"type\":\"Mouse\"}", true, Msg("Mouse")},
      {"unknown members of any type",
       "{\"zz\":[1,{\"a\":[]}],\"q\":{\"type\":\"x\"},"
       "\"n\":1e999,\"s\":\"\",\"b\":true,\"type\":\"key\"}",
       true, Msg("key")},
      {"deeply nested unknown member",
       "{\"deep\":" + std::string(200, '[') + std::string(200, ']') + ",\"type\":\"key\"}", true, Msg("key")},
      // Numbers.
      {"numbers of every form",
       "{\"type\":\"mouse\",\"action\":\"move\",\"x\":1,\"y\":2.5e-1,"
       "\"button\":-2,\"deltaY\":-1E2}",
       true, Mouse(1, 0.25, -2, -100)},
      {"large integers for floats", "{\"x\":18446744073709551615,\"y\":-9223372036854775809}", true,
       [] {
         // Neither integer fits in 64 bits signed, and neither is exact as a double: they round to
         // 2^64 and -2^63. The literals here round the same way, so the equality check holds.
         InputMessage m;
         m.X = 18446744073709551615.0;
         m.Y = -9223372036854775809.0;
         return m;
       }()},
      {"button at int64 limits", "{\"button\":9223372036854775807}", true,
       [] {
         // 2^63-1 has no exact double and would round up to 2^63, so this passes only if button is
         // read as an integer throughout.
         InputMessage m;
         m.Button = INT64_MAX;
         return m;
       }()},
      {"button negative limit", "{\"button\":-9223372036854775808}", true,
       [] {
         InputMessage m;
         // The negative range reaches one further than the positive: -2^63 is accepted here while
         // 2^63 is rejected in the next row.
         m.Button = INT64_MIN;
         return m;
       }()},
      {"button 2^63", "{\"button\":9223372036854775808}", false, kFail},
      {"button below int64", "{\"button\":-9223372036854775809}", false, kFail},
      {"button 1.0", "{\"button\":1.0}", false, kFail},
      {"button 1e2", "{\"button\":1e2}", false, kFail},
      {"button as string", "{\"button\":\"1\"}", false, kFail},
      {"x as string", "{\"x\":\"0.5\"}", false, kFail},
      {"x as bool", "{\"x\":true}", false, kFail},
      {"x as object", "{\"x\":{}}", false, kFail},
      {"x out of range", "{\"x\":1e400}", false, kFail},
      {"bad number", "{\"x\":01}", false, kFail},
      {"type as number", "{\"type\":1}", false, kFail},
      {"text as array", "{\"text\":[\"a\"]}", false, kFail},
      {"action as bool", "{\"action\":false}", false, kFail},
      // Modifiers.
      {"modifiers",
       "{\"type\":\"key\",\"action\":\"down\",\"modifiers\":{\"ctrl\":true,"
       "\"shift\":false,\"alt\":null,\"Meta\":true}}",
       true, WithModifiers({{"ctrl", true}, {"shift", false}, {"alt", false}, {"Meta", true}})},
      {"modifier later wins", "{\"type\":\"key\",\"action\":\"down\",\"modifiers\":{\"ctrl\":true,\"ctrl\":false}}",
       true, WithModifiers({{"ctrl", false}})},
      {"later modifiers replace",
       "{\"type\":\"key\",\"action\":\"down\",\"modifiers\":{\"ctrl\":true},"
       "\"Modifiers\":{\"alt\":true}}",
       true, WithModifiers({{"alt", true}})},
      {"null modifiers",
       "{\"type\":\"key\",\"action\":\"down\",\"modifiers\":{\"ctrl\":true},"
       "\"modifiers\":null}",
       true, WithModifiers({})},
      {"modifier as number", "{\"modifiers\":{\"ctrl\":1}}", false, kFail},
      {"modifier as string", "{\"modifiers\":{\"ctrl\":\"true\"}}", false, kFail},
      {"modifier as object", "{\"modifiers\":{\"ctrl\":{}}}", false, kFail},
      {"modifiers as array", "{\"modifiers\":[\"ctrl\"]}", false, kFail},
      {"modifiers as bool", "{\"modifiers\":true}", false, kFail},
      // Strings.
      {"escapes", "{\"type\":\"clipboard\",\"action\":\"type\",\"text\":\"a\\n\\u00e9\\ud83d\\ude00\\\"\"}", true,
       WithText("a\n\xC3\xA9\xF0\x9F\x98\x80\"")},
      {"raw UTF-8 kept", "{\"type\":\"clipboard\",\"action\":\"type\",\"text\":\"h\xC3\xA9llo\"}", true,
       WithText("h\xC3\xA9llo")},
      {"invalid bytes become U+FFFD each",
       "{\"type\":\"clipboard\",\"action\":\"type\",\"text\":\"\xE2\x82"
       "A\xC0\xFF\"}",
       true,
       WithText("\xEF\xBF\xBD\xEF\xBF\xBD"
                "A\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"encoded surrogate becomes three U+FFFD",
       "{\"type\":\"clipboard\",\"action\":\"type\",\"text\":\"\xED\xA0\x80\"}", true,
       WithText("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")},
      {"invalid bytes in a name", "{\"type\":\"key\",\"action\":\"down\",\"modifiers\":{\"c\xFF\":true}}", true,
       WithModifiers({{"c\xEF\xBF\xBD", true}})},
      {"escaped NUL kept", "{\"text\":\"a\\u0000b\"}", true,
       [] {
         InputMessage m;
         // The length is given because construction from a plain C string would stop at the NUL
         // and leave just "a".
         m.Text = std::string("a\0b", 3);
         return m;
       }()},
      {"raw control character", "{\"text\":\"a\nb\"}", false, kFail},
      // Lone surrogate escapes, as a string cut inside a pair gives them.
      {"lone high surrogate", R"({"type":"clipboard","action":"type","text":"a\ud800b"})", true,
       WithText("a\xEF\xBF\xBD"
                "b")},
      {"lone low surrogate", R"({"type":"clipboard","action":"type","text":"a\uDC00b"})", true,
       WithText("a\xEF\xBF\xBD"
                "b")},
      {"high surrogate at the end", R"({"type":"clipboard","action":"type","text":"a\ud83d"})", true,
       WithText("a\xEF\xBF\xBD")},
      {"high surrogate before a high one", R"({"text":"\ud800\ud800x"})", true,
       [] {
         InputMessage m;
         m.Text = "\xEF\xBF\xBD\xEF\xBF\xBDx";
         return m;
       }()},
      {"pair then lone half", R"({"type":"clipboard","action":"type","text":"\ud83d\ude00\ud83d"})", true,
       WithText("\xF0\x9F\x98\x80\xEF\xBF\xBD")},
      {"escaped backslash before u", R"({"type":"clipboard","action":"type","text":"\\ud800"})", true,
       WithText("\\ud800")},
      {"lone surrogate in a control action", R"({"type":"control","action":"s\udc00end"})", true,
       Msg("control",
           "s\xEF\xBF\xBD"
           "end")},
  };
}

// Compares field by field with EXPECT, so one run reports every field that differs. Doubles are
// compared exactly, which works because the expected literals round to the same value as the
// parsed text.
void ExpectSame(const InputMessage& want, const InputMessage& got) {
  EXPECT_EQ(want.Type, got.Type);
  EXPECT_EQ(want.Action, got.Action);
  // Classified once, exactly as written.
  EXPECT_EQ(MessageKindOf(want.Type), got.kind);
  EXPECT_EQ(MessageVerbOf(want.Action), got.verb);
  EXPECT_EQ(want.X, got.X);
  EXPECT_EQ(want.Y, got.Y);
  EXPECT_EQ(want.Button, got.Button);
  EXPECT_EQ(want.DeltaY, got.DeltaY);
  EXPECT_EQ(want.Key, got.Key);
  EXPECT_EQ(want.Code, got.Code);
  EXPECT_EQ(want.Modifiers, got.Modifiers);
  EXPECT_EQ(want.Event, got.Event);
  EXPECT_EQ(want.Message, got.Message);
  EXPECT_EQ(want.Text, got.Text);
}

// ASSERT ends the whole test at the first row whose outcome is wrong, so later rows are then not
// run; a wrong field in an accepted row is reported and the loop goes on.
TEST(MessageCodec, DecodeTable) {
  for (const DecodeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so nothing left by an earlier payload can hide a missing field or an
    // empty description.
    InputMessage got;
    std::string err;
    bool ok = DecodeInputMessage(c.payload, &got, &err);
    ASSERT_EQ(c.ok, ok) << err;
    if (ok) {
      ExpectSame(c.want, got);
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
}

// Decodes twice into the same record. The second payload has neither type, modifiers nor x, so
// key, ctrl or 3 left over from the first would show up in the comparison.
TEST(MessageCodec, RecordStartsFreshEachTime) {
  InputMessage msg;
  std::string err;
  ASSERT_TRUE(DecodeInputMessage("{\"type\":\"key\",\"modifiers\":{\"ctrl\":true},\"x\":3}", &msg, &err));
  ASSERT_TRUE(DecodeInputMessage("{\"action\":\"up\"}", &msg, &err));
  ExpectSame(Msg("", "up"), msg);
}

TEST(MessageCodec, ErrorsDoNotQuoteBrowserText) {
  InputMessage msg;
  std::string err;
  // The first name is X followed by an escaped line feed, so it matches no field and its value is
  // skipped. The second gives x a string instead of a number, and that is what rejects the
  // payload.
  ASSERT_FALSE(DecodeInputMessage("{\"X\\n\":\"evil\\nline\",\"X\":\"1\"}", &msg, &err));
  EXPECT_EQ(std::string::npos, err.find('\n'));
  EXPECT_EQ(std::string::npos, err.find("evil"));
  // The description may name the field, but in the decoder's own spelling: "x", not the "X" that
  // the browser sent.
  EXPECT_NE(std::string::npos, err.find("\"x\"")) << err;
}

}  // namespace
}  // namespace orvanta
