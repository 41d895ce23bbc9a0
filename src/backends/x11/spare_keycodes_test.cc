#include "backends/x11/spare_keycodes.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

using Clock = SpareKeycodes::Clock;
using Bindings = std::vector<SpareKeycodes::Binding>;
using std::chrono::seconds;

constexpr uint32_t kEacute = 0xe9, kEuro = 0x10020ac, kSharpS = 0xdf;

TEST(SpareKeycodes, LendsEmptyKeycodesThenReusesTheLeastRecentlyUsed) {
  SpareKeycodes spare;
  spare.SetSpare({93, 97});
  const Clock::time_point t0{seconds(100)};
  struct Step {
    uint32_t keysym;
    int seconds;
    int keycode;
    bool bind;
    uint32_t previous;
  };
  const Step steps[] = {
      {kEacute, 0, 93, true, 0},     {kEuro, 1, 97, true, 0},
      {kEacute, 2, 93, false, 0},     // still bound: no change to the mapping
      {kSharpS, 3, 97, true, kEuro},  // both lent: the euro sign was unused longest
      {kEuro, 4, 93, true, kEacute},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seconds);
    const auto lease = spare.Lend(step.keysym, t0 + seconds(step.seconds));
    ASSERT_TRUE(lease);
    EXPECT_EQ(step.keycode, lease->keycode);
    EXPECT_EQ(step.bind, lease->bind);
    EXPECT_EQ(step.previous, lease->previous);
  }
}

TEST(SpareKeycodes, BindingsAreUndoneWhenIdle) {
  SpareKeycodes spare;
  spare.SetSpare({93, 97, 103});
  const Clock::time_point t0{seconds(100)};
  EXPECT_EQ(std::nullopt, spare.NextExpiry());
  spare.Lend(kEacute, t0);
  spare.Lend(kEuro, t0 + seconds(2));
  EXPECT_EQ(t0 + SpareKeycodes::kIdle, spare.NextExpiry());
  EXPECT_EQ(Bindings{}, spare.Expire(t0 + SpareKeycodes::kIdle - seconds(1)));
  EXPECT_EQ((Bindings{{93, kEacute}}), spare.Expire(t0 + SpareKeycodes::kIdle));
  EXPECT_EQ(t0 + seconds(2) + SpareKeycodes::kIdle, spare.NextExpiry());
  // Typed again after its binding was undone: bound again, to the empty
  // keycode unused for longest.
  const auto lease = spare.Lend(kEacute, t0 + seconds(6));
  EXPECT_TRUE(lease->bind);
  EXPECT_EQ(103, lease->keycode);
  EXPECT_EQ((Bindings{{97, kEuro}, {103, kEacute}}), spare.TakeAll());
  EXPECT_EQ(std::nullopt, spare.NextExpiry());
}

TEST(SpareKeycodes, NothingToLendWithoutSpareKeycodes) {
  SpareKeycodes spare;
  EXPECT_FALSE(spare.HasSpare());
  EXPECT_FALSE(spare.Lend(kEacute, Clock::now()));
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

TEST(KeysymsToBind, TheCharactersNoKeyCarriesOnceEachInOrder) {
  // Roughly a US keymap: printable ASCII.
  std::unordered_set<char32_t> us;
  for (char32_t c = 0x20; c < 0x7F; ++c) us.insert(c);
  std::unordered_set<char32_t> de = us;
  for (char32_t c : {U'\u00e4', U'\u00f6', U'\u00fc', U'\u00df', U'\u20ac'}) de.insert(c);
  de.erase(U'^');  // a dead key on German keyboards
  const struct {
    const char* text;
    const std::unordered_set<char32_t>* keymap;
    std::vector<uint32_t> want;
  } cases[] = {
      {"plain ASCII, tab\tand line\n", &us, {}},
      // Latin-1 keysyms are the code points; the euro sign has a keysym of
      // its own; the rest of Unicode 0x01000000 + the code point.
      {"\xC3\xA9t\xC3\xA9 \xC3\xBC \xE2\x82\xAC \xE2\x98\x83 \xC3\xA9", &us, {0xe9, 0xfc, 0x20ac, 0x1002603}},
      {"\xC3\xBC\xE2\x82\xAC \xC3\xA9", &de, {0xe9}},
      {"2^3", &de, {0x5e}},
      // A malformed byte is U+FFFD, which needs a key like any other.
      {"a\xC0", &us, {0x100fffd}},
      // C1 controls are never bound.
      {"\xC2\x85", &us, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, KeysymsToBind(c.text, *c.keymap)) << c.text;
}

}  // namespace
}  // namespace orvanta
