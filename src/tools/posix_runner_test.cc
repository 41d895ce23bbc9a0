#include "tools/posix_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/test_support.h"

namespace orvanta {
namespace {

// --- the report child ---------------------------------------------------
// This test binary doubles as a child program: started under the name below
// (through a symbolic link), it prints what it inherited and exits before
// any test runs: its arguments, its blocked and ignored signal sets, and its
// open descriptors with their targets.
constexpr const char* kReportChild = "orvanta-report-child";

[[noreturn]] void ReportAndExit() {
  std::string report;
  {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    report += "args " + std::to_string(all.size()) + "\n" + all + "\n";
  }
  {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) report += line + "\n";
    }
  }
  DIR* dir = ::opendir("/proc/self/fd");
  int own = dir ? ::dirfd(dir) : -1;
  while (dir) {
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[4096] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    report += std::string("fd ") + entry->d_name + " " + (n > 0 ? std::string(target, n) : "?") + "\n";
  }
  if (dir) ::closedir(dir);
  WriteAll(1, report);
  ::_exit(0);
}

const bool kRunningAsChild = [] {
  if (std::strcmp(program_invocation_short_name, kReportChild) == 0) ReportAndExit();
  return false;
}();

// --- helpers ------------------------------------------------------------

// Sets PATH for the scope of a test and restores it after.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

// A script that exits 0, as `name` inside `tmp`, with `mode`.
void MakeFile(const TempDir& tmp, const std::string& name, mode_t mode) {
  tmp.Write(name, "#!/bin/sh\nexit 0\n", mode);
}

std::string SelfExe() {
  char buf[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A directory holding the report child under its name.
std::string MakeReportDir(const TempDir& tmp, const std::string& name) {
  std::string dir = tmp.MakeDir(name);
  EXPECT_EQ(0, ::symlink(SelfExe().c_str(), (dir + "/" + kReportChild).c_str()));
  return dir;
}

std::string Line(const std::string& report, const std::string& key) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "(missing)";
}

std::vector<std::string> Descriptors(const std::string& report) {
  std::vector<std::string> out;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("fd ", 0) == 0) out.push_back(line.substr(3));
  }
  return out;
}

bool NoChildLeft() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

const std::string kSystemPath = "/usr/local/bin:/usr/bin:/bin";

// --- tests --------------------------------------------------------------

TEST(FindOnPath, OnlyAbsoluteEntriesAndExecutableRegularFiles) {
  TempDir tmp;
  std::string a = tmp.MakeDir("a");
  std::string b = tmp.MakeDir("b");
  tmp.MakeDir("rel");
  MakeFile(tmp, "a/tool", 0755);
  MakeFile(tmp, "b/tool", 0755);
  MakeFile(tmp, "b/plain", 0644);  // not executable
  MakeFile(tmp, "a/plain", 0755);
  tmp.MakeDir("b/dir");  // a directory, even though searchable
  MakeFile(tmp, "a/dir", 0755);
  MakeFile(tmp, "rel/tool", 0755);
  MakeFile(tmp, "reltool", 0755);
  ASSERT_EQ(0, ::symlink((a + "/tool").c_str(), (b + "/link").c_str()));

  char old_cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(old_cwd, sizeof old_cwd));
  ASSERT_EQ(0, ::chdir(tmp.Path().c_str()));  // so relative entries would match

  struct Case {
    std::string name, path, want;
  };
  const Case cases[] = {
      {"tool", a, a + "/tool"},
      {"tool", b + ":" + a, b + "/tool"},
      {"tool", a + "/", a + "/tool"},
      {"tool", "rel:" + b, b + "/tool"},  // relative entry skipped
      {"tool", "rel", ""},
      {"reltool", ":" + a, ""},       // empty entry (leading) skipped
      {"reltool", a + ":", ""},       // empty entry (trailing)
      {"reltool", a + "::" + b, ""},  // empty entry (middle)
      {"reltool", ".", ""},
      {"tool", "::" + a, a + "/tool"},  // the search goes on after them
      {"tool", "", ""},
      {"plain", b + ":" + a, a + "/plain"},  // not executable: skipped
      {"dir", b + ":" + a, a + "/dir"},      // a directory: skipped
      {"link", b, b + "/link"},              // a link to a regular file counts
      {"a/tool", tmp.Path(), ""},            // only bare names
      {"", a, ""},
      {"missing", a + ":" + b, ""},
      {std::string("tool\0x", 6), a, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, FindOnPath(c.name, c.path)) << c.name << " in " << c.path;
  }
  ASSERT_EQ(0, ::chdir(old_cwd));
}

TEST(PosixRunner, EachRunSaysHowItEnded) {
  TempDir tmp;
  // An executable file that is neither a program nor a script.
  std::string bad = tmp.MakeDir("bad");
  tmp.Write("bad/orvanta-not-a-program",
            std::string("\x7f"
                        "ELF\x01\x01",
                        6),
            0755);
  ScopedPath path(kSystemPath + ":" + bad);
  PosixRunner runner;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
    RunResult want;
  };
  const auto none = CommandRunner::kNoTimeLimit;
  const Case cases[] = {
      {"true", {}, none, RunResult::Exited(0)},
      {"true", {}, std::chrono::seconds(5), RunResult::Exited(0)},
      {"false", {}, none, RunResult::Exited(1)},
      {"sh", {"-c", "exit 3"}, none, RunResult::Exited(3)},
      {"sh", {"-c", "kill -9 $$"}, none, RunResult::KilledBySignal(SIGKILL)},
      {"sh", {"-c", "kill -TERM $$"}, none, RunResult::KilledBySignal(SIGTERM)},
      {"orvanta-no-such-program", {}, none, RunResult::NotFound()},
      {"true", {std::string("a\0b", 3)}, none, RunResult::BadArgument()},
      {"orvanta-not-a-program", {}, none, RunResult::SpawnFailed(ENOEXEC)},
      {"sleep", {"30"}, std::chrono::milliseconds(200), RunResult::KilledAtLimit()},
  };
  for (const Case& c : cases) {
    RunResult got = runner.Run(c.name, c.args, c.limit);
    EXPECT_EQ(c.want, got) << c.name << ": " << got.Describe();
    EXPECT_EQ(c.want == RunResult::Exited(0), got.Ok()) << c.name;
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST(PosixRunner, CaptureKeepsWhatWasReadWhateverTheEnd) {
  ScopedPath path(kSystemPath);
  PosixRunner runner;
  EXPECT_TRUE(runner.Find("true"));
  EXPECT_FALSE(runner.Find("orvanta-no-such-program"));
  std::string out = "stale";
  EXPECT_EQ(RunResult::NotFound(), runner.Capture("orvanta-no-such-program", {}, &out));
  EXPECT_EQ("", out);
  EXPECT_TRUE(runner.Capture("printf", {"%s|", "a b", "$(echo no shell)", "*"}, &out).Ok());
  EXPECT_EQ("a b|$(echo no shell)|*|", out);
  // Output of a failing run is kept as read.
  EXPECT_EQ(RunResult::Exited(1), runner.Capture("sh", {"-c", "echo partial; exit 1"}, &out));
  EXPECT_EQ("partial\n", out);
  EXPECT_TRUE(NoChildLeft());
}

TEST(PosixRunner, CombinedCaptureHoldsBothStreamsInOrder) {
  ScopedPath path(kSystemPath);
  PosixRunner runner;
  std::string out;
  // ydotool 0.1 prints its help on standard error and exits 1.
  EXPECT_EQ(RunResult::Exited(1),
            runner.CaptureCombined("sh", {"-c", "echo out; echo err >&2; echo out2; exit 1"}, &out));
  EXPECT_EQ("out\nerr\nout2\n", out);
  EXPECT_TRUE(runner.Capture("sh", {"-c", "echo out; echo err >&2"}, &out).Ok());
  EXPECT_EQ("out\n", out);
  EXPECT_TRUE(NoChildLeft());
}

TEST(PosixRunner, CapturesLargeOutputToItsEnd) {
  ScopedPath path(kSystemPath);
  PosixRunner runner;
  std::string out;
  ASSERT_TRUE(runner.Capture("head", {"-c", "1000000", "/dev/zero"}, &out).Ok());
  EXPECT_EQ(std::string(1000000, '\0'), out);
}

TEST(PosixRunner, ChildStartsWithEmptyMaskDefaultSignalsAndOnlyStandardDescriptors) {
  TempDir tmp;
  std::string dir = MakeReportDir(tmp, "bin");
  ScopedPath path(dir);

  // What the helper's threads look like: SIGINT and SIGTERM blocked, some
  // signals ignored, and descriptors open with and without close-on-exec.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGRTMIN + 2);
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &old_mask));
  struct sigaction ignore {
  }, old_pipe{}, old_hup{}, old_rt{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGHUP, &ignore, &old_hup);
  sigaction(SIGRTMIN + 1, &ignore, &old_rt);
  int leaky = ::open("/dev/zero", O_RDONLY);  // no close-on-exec
  int tidy = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leaky, 3);

  PosixRunner runner;
  std::string report;
  bool ok = runner.Capture(kReportChild, {"one", "two words", ""}, &report).Ok();

  ::close(leaky);
  ::close(tidy);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGRTMIN + 1, &old_rt, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  ASSERT_TRUE(ok) << report;
  std::string args = std::string(kReportChild) + '\0' + "one" + '\0' + "two words" + '\0' + '\0';
  EXPECT_EQ("args " + std::to_string(args.size()) + "\n" + args + "\n",
            report.substr(0, report.find('\n', report.find('\n') + 1) + 1));
  EXPECT_EQ("\t0000000000000000", Line(report, "SigBlk:"));
  // glibc keeps its own two internal signals (32 and 33, which no program
  // can name) ignored; every nameable signal must be at its default.
  unsigned long long ignored = std::stoull(Line(report, "SigIgn:"), nullptr, 16);
  const unsigned long long kGlibcInternal = (1ULL << 31) | (1ULL << 32);
  EXPECT_EQ(0ULL, ignored & ~kGlibcInternal) << report;
  EXPECT_EQ((std::vector<std::string>{"0 /dev/null", "1 pipe:", "2 /dev/null"}), [&] {
    auto fds = Descriptors(report);
    for (auto& fd : fds) {
      if (fd.rfind("1 pipe:", 0) == 0) fd = "1 pipe:";
    }
    return fds;
  }()) << report;
  EXPECT_TRUE(NoChildLeft());
}

TEST(PosixRunner, StandardOutputIsTheNullDeviceWhenNotCaptured) {
  TempDir tmp;
  std::string dir = MakeReportDir(tmp, "bin");
  ScopedPath path(dir + ":" + kSystemPath);
  PosixRunner runner;
  // The child writes its report to standard output; with Run it goes to the
  // null device, so a full-pipe hang or a write into our stdout cannot happen.
  EXPECT_TRUE(runner.Run(kReportChild, {}).Ok());
  std::string out;
  EXPECT_TRUE(runner.Capture("sh", {"-c", "readlink /proc/$$/fd/1 /proc/$$/fd/0 /proc/$$/fd/2"}, &out).Ok());
  EXPECT_EQ(0u, out.find("pipe:")) << out;
  EXPECT_NE(std::string::npos, out.find("\n/dev/null\n/dev/null\n")) << out;
}

// After KeepEnvironment, runs see the environment of that moment, not the
// helper's later changes to its own.
TEST(PosixRunner, KeptEnvironmentIsWhatRunsReceive) {
  ScopedPath path(kSystemPath);
  ASSERT_EQ(0, ::setenv("ORVANTA_TEST_KEPT", "inherited", 1));
  PosixRunner runner;
  runner.KeepEnvironment();
  ASSERT_EQ(0, ::setenv("ORVANTA_TEST_KEPT", "changed", 1));
  ASSERT_EQ(0, ::setenv("ORVANTA_TEST_ADDED", "added", 1));
  std::string out;
  EXPECT_TRUE(runner.Capture("sh", {"-c", "printf '%s/%s' \"$ORVANTA_TEST_KEPT\" \"$ORVANTA_TEST_ADDED\""}, &out).Ok());
  EXPECT_EQ("inherited/", out);
  PosixRunner live;
  EXPECT_TRUE(live.Capture("sh", {"-c", "printf '%s/%s' \"$ORVANTA_TEST_KEPT\" \"$ORVANTA_TEST_ADDED\""}, &out).Ok());
  EXPECT_EQ("changed/added", out);
  ::unsetenv("ORVANTA_TEST_KEPT");
  ::unsetenv("ORVANTA_TEST_ADDED");
}

TEST(ChangedEnvironment, SetsReplacesAndRemoves) {
  const char* base_entries[] = {"LANG=C", "LC_ALL=C", "PATH=/bin", "LC_ALLX=kept", nullptr};
  char* const* base = const_cast<char* const*>(base_entries);
  using Env = std::vector<std::string>;
  const struct {
    CommandRunner::EnvironmentChanges changes;
    Env want;
  } cases[] = {
      {{}, {"LANG=C", "LC_ALL=C", "PATH=/bin", "LC_ALLX=kept"}},
      {{"LC_CTYPE=C.UTF-8"}, {"LANG=C", "LC_ALL=C", "PATH=/bin", "LC_ALLX=kept", "LC_CTYPE=C.UTF-8"}},
      // A bare name removes that variable only, not one it begins.
      {{"LC_ALL", "LC_CTYPE=C.UTF-8"}, {"LANG=C", "PATH=/bin", "LC_ALLX=kept", "LC_CTYPE=C.UTF-8"}},
      {{"LANG=C.UTF-8"}, {"LC_ALL=C", "PATH=/bin", "LC_ALLX=kept", "LANG=C.UTF-8"}},
      {{"NOT_SET"}, {"LANG=C", "LC_ALL=C", "PATH=/bin", "LC_ALLX=kept"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ChangedEnvironment(base, c.changes));
}

// The changes apply to that run only, over the kept environment.
TEST(PosixRunner, RunWithChangedEnvironment) {
  ScopedPath path(kSystemPath);
  ASSERT_EQ(0, ::setenv("ORVANTA_TEST_GONE", "inherited", 1));
  PosixRunner runner;
  runner.KeepEnvironment();
  const std::vector<std::string> script = {"-c", "printf '%s/%s' \"${ORVANTA_TEST_GONE-unset}\" \"$ORVANTA_TEST_SET\""};
  std::string out;
  EXPECT_TRUE(runner.CaptureCombinedWith({"ORVANTA_TEST_GONE", "ORVANTA_TEST_SET=1"}, "sh", script, &out).Ok());
  EXPECT_EQ("unset/1", out);
  EXPECT_TRUE(runner.CaptureCombinedWith({}, "sh", script, &out).Ok());
  EXPECT_EQ("inherited/", out);
  ::unsetenv("ORVANTA_TEST_GONE");
}

TEST(PosixRunner, ArgumentWithNulFailsWithoutStarting) {
  TempDir tmp;
  std::string dir = MakeReportDir(tmp, "bin");
  ScopedPath path(dir);
  PosixRunner runner;
  std::string out = "stale";
  EXPECT_EQ(RunResult::BadArgument(), runner.Capture(kReportChild, {"ok", std::string("a\0b", 3)}, &out));
  EXPECT_EQ("", out);  // nothing started, so nothing printed
  EXPECT_EQ(RunResult::BadArgument(), runner.Run(kReportChild, {std::string(1, '\0')}));
  EXPECT_TRUE(runner.Capture(kReportChild, {"ok"}, &out).Ok());
  EXPECT_NE("", out);
}

TEST(PosixRunner, RelativeAndEmptyPathEntriesDoNotCount) {
  TempDir tmp;
  MakeReportDir(tmp, "rel");
  MakeReportDir(tmp, "abs");
  char old_cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(old_cwd, sizeof old_cwd));
  ASSERT_EQ(0, ::chdir((tmp.Path() + "/rel").c_str()));
  PosixRunner runner;
  std::string out;
  {
    ScopedPath path("..:rel::.:../rel:");  // every way to reach the child, all relative
    EXPECT_FALSE(runner.Find(kReportChild));
    EXPECT_FALSE(runner.Run(kReportChild, {}).Ok());
    EXPECT_FALSE(runner.Capture(kReportChild, {}, &out).Ok());
  }
  {
    ScopedPath path(":rel:" + tmp.Path() + "/abs");
    EXPECT_TRUE(runner.Find(kReportChild));
    EXPECT_TRUE(runner.Capture(kReportChild, {}, &out).Ok());
  }
  ASSERT_EQ(0, ::chdir(old_cwd));
}

// The path found is kept, yet a program installed, removed or moved while
// the runner lives is found or reported: a run that cannot start from the
// kept path looks again.
TEST(PosixRunner, ProgramInstalledOrRemovedWhileRunningIsFoundOrReported) {
  TempDir tmp;
  const std::string first = tmp.MakeDir("first");
  const std::string second = tmp.MakeDir("second");
  auto install = [](const std::string& dir, const std::string& says) {
    std::ofstream(dir + "/orvanta-tool") << "#!/bin/sh\nprintf " << says << "\n";
    ::chmod((dir + "/orvanta-tool").c_str(), 0755);
  };
  auto remove = [](const std::string& dir) { ::unlink((dir + "/orvanta-tool").c_str()); };
  ScopedPath path(first + ":" + second);
  PosixRunner runner;
  std::string out;

  EXPECT_EQ(RunResult::NotFound(), runner.Run("orvanta-tool", {}));  // not installed yet
  install(second, "second");
  EXPECT_TRUE(runner.Capture("orvanta-tool", {}, &out).Ok());
  EXPECT_EQ("second", out);
  // An earlier PATH entry gains the program: the kept one still runs.
  install(first, "first");
  EXPECT_TRUE(runner.Capture("orvanta-tool", {}, &out).Ok());
  EXPECT_EQ("second", out);
  // The kept one is removed: the run looks again and finds the other.
  remove(second);
  EXPECT_TRUE(runner.Capture("orvanta-tool", {}, &out).Ok());
  EXPECT_EQ("first", out);
  // Removed everywhere: reported, both by a run and by Find.
  remove(first);
  EXPECT_EQ(RunResult::NotFound(), runner.Run("orvanta-tool", {}));
  EXPECT_FALSE(runner.Find("orvanta-tool"));
  install(second, "again");
  EXPECT_TRUE(runner.Capture("orvanta-tool", {}, &out).Ok());
  EXPECT_EQ("again", out);
  // A new PATH value is looked up anew.
  {
    ScopedPath only_first(first);
    EXPECT_EQ(RunResult::NotFound(), runner.Run("orvanta-tool", {}));
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST(PosixRunner, HungProgramIsKilledAtTheLimitAndReaped) {
  ScopedPath path(kSystemPath);
  PosixRunner runner;
  EXPECT_EQ(RunResult::KilledAtLimit(), runner.Run("sleep", {"30"}, std::chrono::milliseconds(200)));
  std::string out;
  // Prints, then hangs with the output pipe still open.
  EXPECT_EQ(RunResult::KilledAtLimit(),
            runner.Capture("sh", {"-c", "echo partial; exec sleep 30"}, &out, std::chrono::milliseconds(200)));
  EXPECT_EQ("partial\n", out);
  // Closes its output, then hangs.
  EXPECT_EQ(RunResult::KilledAtLimit(),
            runner.Capture("sh", {"-c", "exec >/dev/null; exec sleep 30"}, &out, std::chrono::milliseconds(200)));
  EXPECT_TRUE(NoChildLeft());
}

TEST(PosixRunner, ManyThreadsAtOnce) {
  ScopedPath path(kSystemPath);
  PosixRunner runner;
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        std::string want = std::to_string(t) + "-" + std::to_string(i);
        std::string out;
        if (!runner.Capture("echo", {want}, &out).Ok() || out != want + "\n") ++failures[t];
        if (!runner.Run("true", {}, std::chrono::seconds(30)).Ok()) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::vector<int>(6, 0), failures);
  EXPECT_TRUE(NoChildLeft());
}

// The exit ends a run in progress with what it started, and the sessions'
// threads start no more; the exit's own thread still does.
TEST(PosixRunner, EndRunsKillsTheRunsInProgressAndStartsNoMoreForOtherThreads) {
  TempDir tmp;
  const std::string started = tmp.Path() + "/started";
  PosixRunner runner;
  RunResult typing;
  std::thread session([&] { typing = runner.Run("sh", {"-c", "sleep 30 & touch " + started + "; wait"}); });
  for (int i = 0; i < 3000 && ::access(started.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(0, ::access(started.c_str(), F_OK));
  EXPECT_EQ(1u, runner.EndRuns());
  session.join();
  EXPECT_EQ(RunResult::KilledBySignal(SIGKILL).Describe(), typing.Describe());
  RunResult later;
  std::thread(([&] { later = runner.Run("true", {}); })).join();
  EXPECT_FALSE(later.Ok());
  EXPECT_TRUE(runner.Run("true", {}).Ok());
}

}  // namespace
}  // namespace orvanta
