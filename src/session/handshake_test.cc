/*
 * Checks the handshake helpers with literal inputs: path cleaning, HTML escaping, header token
 * matching, key validation and the verdict on a whole upgrade request. The first four tests call
 * their helper directly, while the verdict test alters copies of the valid request that Good
 * builds. A case there differs from an accepted request only in what its lambda changes.
 */
#include "session/handshake.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Handshake, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A trailing slash survives cleaning, but a trailing dot segment leaves none: "/a/b/" stays and
  // "/a/." becomes "/a". Climbing stops at the root, so "/../../x" gives "/x", and a name that
  // merely starts with dots is an ordinary segment.
  const Case cases[] = {
      {"/", "/"},          {"", "/"},          {"/ws", "/ws"},  {"/a/b/", "/a/b/"},
      {"/a/../b", "/b"},   {"/a/./b", "/a/b"}, {"//x", "/x"},   {"/a//b///c", "/a/b/c"},
      {"/..", "/"},        {"/../../x", "/x"}, {"/a/..", "/"},  {"/a/../", "/"},
      {"/a/b/../", "/a/"}, {"/a/.", "/a"},     {"a/b", "/a/b"}, {"/..a/.b", "/..a/.b"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, CleanPath(c.in)) << c.in;
}

TEST(Handshake, EscapeHtml) {
  struct Case {
    const char* in;
    const char* want;
  };
  // An ampersand that already begins an entity is escaped again, and bytes outside ASCII pass
  // through unchanged.
  const Case cases[] = {
      {"", ""},
      {"/a/b?x=1", "/a/b?x=1"},
      {"/\"><script>alert(1)</script>", "/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"/a&b='c'", "/a&amp;b=&#39;c&#39;"},
      {"/&amp;", "/&amp;amp;"},
      {"/\xc3\xa9 %20", "/\xc3\xa9 %20"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, EscapeHtml(c.in)) << c.in;
}

TEST(Handshake, Tokens) {
  EXPECT_TRUE(HeaderHasToken("Upgrade", "upgrade"));
  EXPECT_TRUE(HeaderHasToken("keep-alive, Upgrade", "upgrade"));
  EXPECT_TRUE(HeaderHasToken(" 8 ,\t13 ", "13"));
  // Tokens match whole, not by prefix, and blanks are dropped only around a token, not inside it.
  EXPECT_FALSE(HeaderHasToken("upgrades", "upgrade"));
  EXPECT_FALSE(HeaderHasToken("", "upgrade"));
  EXPECT_FALSE(HeaderHasToken("up grade", "upgrade"));
}

TEST(Handshake, Keys) {
  EXPECT_TRUE(IsValidWebSocketKey("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_TRUE(IsValidWebSocketKey("AAAAAAAAAAAAAAAAAAAAAA=="));
  EXPECT_FALSE(IsValidWebSocketKey(""));
  EXPECT_FALSE(IsValidWebSocketKey("dGhlIHNhbXBsZSBub25jZQ="));  // 15 bytes + pad
  EXPECT_FALSE(IsValidWebSocketKey("dGhlIHNhbXBsZSBub25jZQ"));   // unpadded
  // This key and the next keep the full 24 characters, so length alone cannot reject them: '!'
  // replaces a pad here, '*' a letter there.
  EXPECT_FALSE(IsValidWebSocketKey("dGhlIHNhbXBsZSBub25jZQ!="));
  EXPECT_FALSE(IsValidWebSocketKey("dGhlIHNhbXBsZSBub25j*Q=="));
  EXPECT_FALSE(IsValidWebSocketKey("dGhlIHNhbXBsZSBub25jZSEh"));  // 18 bytes
}

UpgradeRequest Good() {
  UpgradeRequest r;
  r.method = "GET";
  r.connection = "Upgrade";
  r.upgrade = "websocket";
  r.version = "13";
  r.key = "dGhlIHNhbXBsZSBub25jZQ==";
  return r;
}

// Each case breaks several things at once; the first check in the order wins.
TEST(Handshake, CheckOrder) {
  struct Case {
    const char* name;
    UpgradeRequest req;
    int want;
  };
  auto with = [](auto change) {
    UpgradeRequest r = Good();
    change(r);
    return r;
  };
  const Case cases[] = {
      {"good", Good(), 0},
      {"plain request", with([](UpgradeRequest& r) {
         r.connection = "";
         r.upgrade = "";
         r.method = "POST";
         r.version = "";
         r.key = "";
       }),
       400},
      {"no websocket upgrade before method", with([](UpgradeRequest& r) {
         r.upgrade = "h2c";
         r.method = "POST";
       }),
       400},
      {"method before version", with([](UpgradeRequest& r) {
         r.method = "POST";
         r.version = "8";
         r.key = "";
       }),
       405},
      {"HEAD", with([](UpgradeRequest& r) { r.method = "HEAD"; }), 405},
      {"version before key", with([](UpgradeRequest& r) {
         r.version = "12";
         r.key = "x";
       }),
       400},
      {"bad key", with([](UpgradeRequest& r) { r.key = "abc"; }), 400},
  };
  for (const Case& c : cases) {
    UpgradeVerdict v = CheckUpgrade(c.req);
    EXPECT_EQ(c.want, v.status) << c.name << ": " << v.reason;
    // A verdict carries a reason exactly when it refuses.
    EXPECT_EQ(c.want == 0, v.reason.empty()) << c.name;
  }
}

}  // namespace
}  // namespace orvanta
