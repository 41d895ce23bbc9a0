/*
 * Checks where the token file goes for a given environment, then saves and reads tokens in a
 * temporary directory. The environment is a plain map, so the real one has no influence. The
 * second test runs in order: nothing saved, two saves, the modes, then saves that must fail.
 */
#include "backends/portal/restore_token_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/test_support.h"

namespace orvanta {
namespace {

TEST(RestoreTokenPath, StateHomeThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string path;
  };
  const Case cases[] = {
      {{{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/orvanta/portal-restore-token"},
      {{{"HOME", "/h"}}, "/h/.local/state/orvanta/portal-restore-token"},
      // Relative directories would depend on where the helper was started.
      {{{"XDG_STATE_HOME", "rel"}, {"HOME", "/h"}}, "/h/.local/state/orvanta/portal-restore-token"},
      {{{"HOME", "rel"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Null stands for an unset variable, as with the C library's getenv.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(RestoreTokenPath(getenv), c.path);
  }
}

TEST(RestoreTokenFile, SavedForTheUserAloneAndReadBack) {
  TempDir tmp;
  const std::string& dir = tmp.Path();
  const std::string path = dir + "/state/orvanta/portal-restore-token";
  EXPECT_EQ(ReadRestoreToken(path), "");

  std::string err;
  ::umask(0);  // the modes must not depend on the umask
  ASSERT_TRUE(SaveRestoreToken(path, "first", &err)) << err;
  // Saving over an existing file must leave just the new token.
  ASSERT_TRUE(SaveRestoreToken(path, "second-token", &err)) << err;
  ::umask(022);
  EXPECT_EQ(ReadRestoreToken(path), "second-token");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir + "/state/orvanta").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A directory where the file should be: the save fails with a reason.
  EXPECT_FALSE(SaveRestoreToken(dir + "/state", "x", &err));
  // The reason names the step that failed: a file cannot be renamed over a directory.
  EXPECT_NE(err.find("rename"), std::string::npos) << err;
  // RestoreTokenPath gives an empty path when no variable helps.
  EXPECT_FALSE(SaveRestoreToken("", "x", &err));
}

}  // namespace
}  // namespace orvanta
