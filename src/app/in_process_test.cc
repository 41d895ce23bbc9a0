/*
 * Checks the recognition of UTF-8 locale names and the environment fix derived from them, using
 * tables and a fake environment so that the variables of the test process play no part.
 */
#include "app/in_process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orvanta {
namespace {

// The cases without a dot have no codeset and count as not UTF-8, even "en_US", whatever the
// system would choose for it.
TEST(InProcess, LocaleIsUtf8) {
  const struct {
    const char* name;
    bool utf8;
  } cases[] = {
      {"en_US.UTF-8", true}, {"C.UTF-8", true},    {"C.utf8", true}, {"de_DE.utf-8@euro", true},
      {"C", false},          {"POSIX", false},     {"", false},      {"en_US.ISO-8859-1", false},
      {"en_US", false},      {"xx.UTF-16", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.utf8, LocaleIsUtf8(c.name)) << c.name;
}

TEST(InProcess, CtypeFixFollowsLocalePrecedence) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    bool setCtype;
    bool unsetAll;
    // Order matters in the comparison: the bare name that removes LC_ALL comes before the LC_CTYPE
    // assignment.
    CommandRunner::EnvironmentChanges changes;  // for a tool's run
  } cases[] = {
      {{}, true, false, {"LC_CTYPE=C.UTF-8"}},
      {{{"LANG", "en_US.UTF-8"}}, false, false, {}},
      {{{"LANG", "C"}}, true, false, {"LC_CTYPE=C.UTF-8"}},
      {{{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, false, false, {}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_CTYPE", "C"}}, true, false, {"LC_CTYPE=C.UTF-8"}},
      // LC_ALL outranks both: a UTF-8 one suffices, any other must go.
      {{{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "C"}}, false, false, {}},
      {{{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}}, true, true, {"LC_ALL", "LC_CTYPE=C.UTF-8"}},
      // Empty counts as unset.
      {{{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C.utf8"}}, false, false, {}},
  };
  for (const auto& c : cases) {
    // Returns null for a missing name, as the real getenv does. The pointers stay valid because
    // the map does not change while the case runs.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    CtypeFix fix = Utf8CtypeFix(getenv);
    EXPECT_EQ(c.setCtype, fix.setCtype);
    EXPECT_EQ(c.unsetAll, fix.unsetAll);
    EXPECT_EQ(c.changes, Utf8CtypeChanges(fix));
  }
}

}  // namespace
}  // namespace orvanta
