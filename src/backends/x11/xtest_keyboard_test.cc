/*
 * Runs RepeatChangesFor over one fixed set of keyboards, varying the wanted repeat, the slave the
 * master's keys last came from and the master's own repeat. Vectors compare element by element, so
 * the order of the changes counts too.
 */
#include "backends/x11/xtest_keyboard.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Xvfb's devices: the master 3, XTEST keyboard 5, its own keyboard 7; a
// second local keyboard 9 whose repeat the person turned off.
TEST(RepeatChangesFor, TouchesTheMasterOnlyWhileItsKeysComeFromXtest) {
  struct Case {
    const char* name;
    bool repeat;
    int source;
    bool masterRepeat;
    std::vector<RepeatChange> want;
  };
  const Case cases[] = {
      {"keys last from the local keyboard: the XTEST keyboard alone", false, 7, true, {{5, false}}},
      {"keys last from XTEST: the master too, the local keyboards put back",
       false,
       5,
       true,
       {{3, false}, {7, true}, {5, false}}},
      {"the master already as wanted", false, 5, false, {{5, false}}},
      {"restored at exit while keys come from XTEST", true, 5, false, {{3, true}, {9, false}, {5, true}}},
      {"restored at exit, keys last from the local keyboard", true, 7, true, {{5, true}}},
  };
  for (const Case& c : cases) {
    KeyboardDevices devices;
    devices.xtest = 5;
    devices.master = 3;
    devices.masterSource = c.source;
    devices.masterRepeat = c.masterRepeat;
    // One slave repeats and one does not, so either direction of a master change disturbs exactly
    // one: 7 is put back after off, 9 after on.
    devices.others = {{7, true}, {9, false}};
    EXPECT_EQ(c.want, RepeatChangesFor(c.repeat, devices)) << c.name;
  }
}

}  // namespace
}  // namespace orvanta
