/*
 * Drives SpareKeycodes with times passed in as arguments, so lending, reuse and idle expiry are
 * checked without waiting. The keycodes given to SetSpare are the whole pool: Lend draws on it,
 * while Expire and TakeAll return the bindings that end.
 */
#include "inject/spare_keycodes.h"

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
  // The step at 3 s finds both keycodes lent: 93 was last used at 2 s and 97 at 1 s, so 97 changes
  // hands. At 4 s the older use is that of 93 (2 s against 3 s).
  const Step steps[] = {
      {kEacute, 0, 93, true, 0},
      {kEuro, 1, 97, true, 0},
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
  // The earliest expiry counts: 93 was lent at t0, 97 two seconds later. A binding ends at exactly
  // kIdle after it was lent, and not yet one second before.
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
