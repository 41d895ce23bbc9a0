/*
 * Checks state file replacement on a real temporary directory: content, modes, the read limit, and
 * that failures leave nothing behind.
 */
#include "base/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/test_support.h"

namespace orvanta {
namespace {

TEST(StateFile, ReplacedWholeForTheUserAlone) {
  TempDir tmp;
  const std::string dir = tmp.Path() + "/state/orvanta";
  const std::string path = dir + "/list";
  std::string content = "stale";
  EXPECT_FALSE(ReadStateFile(path, 100, &content));
  EXPECT_EQ(content, "");

  std::string err;
  const mode_t old_mask = ::umask(0);  // the modes must not depend on the umask
  ASSERT_TRUE(ReplacePrivateFile(path, "a\nb\n", &err)) << err;
  // The second call covers the case where the directories and the file already exist.
  ASSERT_TRUE(ReplacePrivateFile(path, "a\nb\nc\n", &err)) << err;
  ::umask(old_mask);
  ASSERT_TRUE(ReadStateFile(path, 100, &content));
  EXPECT_EQ(content, "a\nb\nc\n");
  // The content is 6 bytes, one over this limit.
  EXPECT_FALSE(ReadStateFile(path, 5, &content)) << "longer than the limit";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A failed replacement leaves the old file and no temporary behind.
  ASSERT_EQ(::mkdir((dir + "/taken").c_str(), 0700), 0);
  // A file cannot be renamed over a directory, so this fails at the last step, when the temporary
  // has already been written.
  EXPECT_FALSE(ReplacePrivateFile(dir + "/taken", "x", &err));
  EXPECT_NE(err.find("rename"), std::string::npos) << err;
  EXPECT_EQ(::rmdir((dir + "/taken").c_str()), 0);
  EXPECT_EQ(::unlink(path.c_str()), 0);
  // rmdir succeeds on an empty directory alone, so it would expose a leftover temporary.
  EXPECT_EQ(::rmdir(dir.c_str()), 0) << "a temporary file was left: " << errno;
  EXPECT_FALSE(ReplacePrivateFile("", "x", &err));
}

}  // namespace
}  // namespace orvanta
