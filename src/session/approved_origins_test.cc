#include "session/approved_origins.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "base/test_support.h"

namespace orvanta {
namespace {

std::string Content(const std::string& path) {
  std::string content;
  ReadStateFile(path, 4 << 20, &content);
  return content;
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
    }
    ::closedir(d);
  }
  return out;
}

TEST(ApprovedOrigins, PathAndLines) {
  auto env = [](const char* name) -> const char* { return std::string(name) == "HOME" ? "/h" : nullptr; };
  EXPECT_EQ(ApprovedOriginsPath(env), "/h/.local/state/orvanta/approved-origins");
  EXPECT_EQ(ParseApprovedOrigins(" https://a.example \r\n\n# note\n  #https://c.example\nnull\nhttps://b.example"),
            (std::vector<std::string>{"https://a.example", "null", "https://b.example"}));
}

// Two helpers approving at once, each under the folder's lock: no line lost.
TEST(ApprovedOrigins, TwoProcessesLoseNoLine) {
  TempDir dir;
  const std::string path = dir.Path() + "/state/orvanta/approved-origins";
  std::string err;
  ASSERT_TRUE(AddApprovedOrigin(path, "https://first.example", &err)) << err;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int failed = 0;
      for (int i = 0; i < 100; ++i) {
        std::string e;
        const std::string origin = "https://p" + std::to_string(c) + "-" + std::to_string(i) + ".example";
        if (!AddApprovedOrigin(path, origin, &e)) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> origins = ParseApprovedOrigins(Content(path));
  EXPECT_EQ(origins.size(), 201u);
  EXPECT_EQ(std::set<std::string>(origins.begin(), origins.end()).size(), 201u);
  // Only the file is left in the folder: every temporary went.
  EXPECT_EQ(Names(dir.Path() + "/state/orvanta"), std::set<std::string>{"approved-origins"});
}

// A link placed where a temporary file used to be named never gets written
// through: each write makes a file of its own.
TEST(ApprovedOrigins, HardLinkLeftAlone) {
  TempDir dir;
  const std::string folder = dir.Path() + "/state/orvanta";
  const std::string path = folder + "/approved-origins";
  const std::string other = dir.Path() + "/bashrc";
  std::string err;
  ASSERT_TRUE(MakePrivateDirectories(folder, &err)) << err;
  ASSERT_TRUE(ReplacePrivateFile(other, "keep me\n", &err)) << err;
  ASSERT_EQ(::link(other.c_str(), (path + ".new").c_str()), 0);
  ASSERT_TRUE(AddApprovedOrigin(path, "https://a.example", &err)) << err;
  EXPECT_EQ(Content(other), "keep me\n");
  EXPECT_EQ(Content(path), "https://a.example\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

// Like ssh's strict modes: a file or folder others may write, or that is not
// the user's, is neither read nor written, with what to fix.
TEST(ApprovedOrigins, TrustedOnlyWhenOnlyTheUserWrites) {
  struct Case {
    const char* name;
    mode_t folderMode, fileMode;
    bool symlink;
    uid_t owner;  // of the file; -1 for the user's own
    ApprovalsFile::State want;
    std::string problem;  // with {F} for the file's path and {D} for the folder's
  };
  const uid_t mine = ::geteuid();
  const uid_t other = mine == 12345 ? 12346 : 12345;
  const std::string not_mine = " belongs to uid " + std::to_string(other) + ", not to this user (uid " +
                               std::to_string(mine) + "): remove it, or chown it to uid " + std::to_string(mine);
  const Case cases[] = {
      {"private", 0700, 0600, false, mine, ApprovalsFile::State::kRead, ""},
      {"readable by all", 0755, 0644, false, mine, ApprovalsFile::State::kRead, ""},
      {"file writable by the group", 0700, 0620, false, mine, ApprovalsFile::State::kUntrusted,
       "{F} can be written by others: chmod go-w {F}"},
      {"folder writable by all", 0777, 0600, false, mine, ApprovalsFile::State::kUntrusted,
       "{D} can be written by others: chmod go-w {D}"},
      {"a symbolic link", 0700, 0600, true, mine, ApprovalsFile::State::kUntrusted,
       "{F} is a symbolic link: replace it with a plain file"},
      {"another user's file", 0700, 0600, false, other, ApprovalsFile::State::kUntrusted, "{F}" + not_mine},
  };
  for (const Case& c : cases) {
    if (c.owner != mine && mine != 0) continue;  // only root can give a file away
    TempDir dir;
    const std::string folder = dir.Path() + "/orvanta";
    const std::string path = folder + "/approved-origins";
    std::string err;
    ASSERT_TRUE(MakePrivateDirectories(folder, &err)) << err;
    const std::string target = c.symlink ? dir.Path() + "/elsewhere" : path;
    ASSERT_TRUE(ReplacePrivateFile(target, "https://a.example\n", &err)) << err;
    if (c.symlink) {
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    if (c.owner != mine) {
      ASSERT_EQ(::chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }

    std::string problem;
    for (size_t at = 0; at < c.problem.size();) {
      if (c.problem.compare(at, 3, "{F}") == 0 || c.problem.compare(at, 3, "{D}") == 0) {
        problem += c.problem[at + 1] == 'F' ? path : folder;
        at += 3;
      } else {
        problem += c.problem[at++];
      }
    }
    const ApprovalsFile file = ReadApprovedOrigins(path);
    EXPECT_EQ(file.state, c.want) << c.name;
    EXPECT_EQ(file.problem, problem) << c.name;
    EXPECT_EQ(file.origins.size(), c.want == ApprovalsFile::State::kRead ? 1u : 0u) << c.name;
    // Not written either: the file stays as it was.
    const bool added = AddApprovedOrigin(path, "https://b.example", &err);
    EXPECT_EQ(added, c.want == ApprovalsFile::State::kRead) << c.name;
    if (!added) {
      EXPECT_EQ(err, problem) << c.name;
      EXPECT_EQ(Content(target), "https://a.example\n") << c.name;
    }
  }
}

TEST(ApprovedOrigins, TooLargeHasItsOwnReason) {
  TempDir dir;
  const std::string path = dir.Path() + "/orvanta/approved-origins";
  std::string err;
  ASSERT_TRUE(ReplacePrivateFile(path, std::string(kLargestApprovalsFile + 1, '#'), &err)) << err;
  const ApprovalsFile file = ReadApprovedOrigins(path);
  EXPECT_EQ(file.state, ApprovalsFile::State::kTooLarge);
  EXPECT_EQ(file.problem, path + " is larger than 1 MiB: remove the lines you do not need, or the file");
  EXPECT_FALSE(AddApprovedOrigin(path, "https://a.example", &err));
  EXPECT_EQ(err, file.problem);
  // Missing is no problem at all.
  EXPECT_EQ(ReadApprovedOrigins(dir.Path() + "/none/approved-origins").state, ApprovalsFile::State::kMissing);
  EXPECT_EQ(ReadApprovedOrigins(dir.Path() + "/none/approved-origins").problem, "");
}

}  // namespace
}  // namespace orvanta
