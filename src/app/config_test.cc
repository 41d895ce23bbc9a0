/*
 * Checks how helper settings are decoded from text, read from disk and chosen among competing
 * sources. Two table-driven tests pass raw text to ParseConfigText and compare the server key, the
 * allowed origins and the notes it fills in. The next group runs loadConfigFile on real files in a
 * temporary directory and checks the candidate paths built from the executable's location. The
 * LoadConfigTest fixture then runs LoadConfigFrom with a fake environment and two candidate files,
 * and judges precedence by both the resulting values and the exact log lines. A last test covers
 * the splitting of the origins text into entries.
 */
#include "app/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/test_support.h"

namespace orvanta {
namespace {

// One row of the parsing table. An origins of nullopt means the setting was not found, while an
// empty string means it was found with an empty value, so the two must not be merged. The key has
// no such distinction: absent and empty both read as "".
struct FileCase {
  const char* name;
  std::string content;
  std::string key;
  std::optional<std::string> origins;
  bool originsNotText = false;
};

TEST(ConfigFile, ContentToKeyTable) {
  // Some literals are split in two after a hex escape because such an escape takes in every hex
  // digit that follows: written in one piece, "\xA8" followed by "abc" would be read as a single
  // oversized escape. Keep the split when editing these rows.
  const FileCase cases[] = {
      {"empty", "", "", std::nullopt},
      {"only comments and blanks", "# a note\n\n   # another\n", "", std::nullopt},
      {"plain line", "server_key=abc", "abc", std::nullopt},
      {"blanks around key and value", "  server_key  =  abc  \n", "abc", std::nullopt},
      {"split at first equals", "server_key=a=b==c", "a=b==c", std::nullopt},
      {"quotes and note kept", "server_key = \"abc\" # note\n", "\"abc\" # note", std::nullopt},
      {"last line wins", "server_key=one\nserver_key=two\n", "two", std::nullopt},
      {"later empty value wins", "server_key=one\nserver_key=\n", "", std::nullopt},
      {"upper-case key ignored", "SERVER_KEY=abc\n", "", std::nullopt},
      {"export prefix ignored", "export server_key=abc\n", "", std::nullopt},
      {"line without equals ignored", "server_key\nserver_key abc\n", "", std::nullopt},
      {"commented line ignored", "#server_key=abc\n  # server_key=def\n", "", std::nullopt},
      {"crlf lines", "# c\r\nserver_key=abc\r\nother=1\r\n", "abc", std::nullopt},
      {"unicode blanks trimmed",
       "\xC2\xA0\xE3\x80\x80server_key\xE2\x80\x83=\xE2\x80\xA8"
       "abc\xC2\x85\n",
       "abc", std::nullopt},
      {"lone cr and formfeed trimmed", "\f server_key=abc\r", "abc", std::nullopt},
      {"no-break space inside value kept", "server_key=a\xC2\xA0z", "a\xC2\xA0z", std::nullopt},
      {"invalid utf-8 at the end kept", "server_key=abc\xE2\x80", "abc\xE2\x80", std::nullopt},
      {"json string", "{\"server_key\": \"k1\"}", "k1", std::nullopt},
      {"json with surrounding white space", "\n  {\"server_key\":\"k1\"}\n\n", "k1", std::nullopt},
      {"json other members ignored",
       "{\"a\": [1, {\"server_key\": 5}], \"b\": {\"server_key\": \"x\"}, \"server_key\": \"k\"}", "k", std::nullopt},
      {"json without member", "{\"other\": \"x\"}", "", std::nullopt},
      {"json without member reads no lines", "{\"other\": \"x\\nserver_key=y\"}", "", std::nullopt},
      {"json null", "{\"server_key\": null}", "", std::nullopt},
      {"json name case-insensitive", "{\"Server_KEY\": \"k\"}", "k", std::nullopt},
      {"json long s and kelvin sign fold",
       "{\"\xC5\xBF"
       "erver_\xE2\x84\xAA"
       "ey\": \"k\"}",
       "k", std::nullopt},
      {"json last match wins", "{\"server_key\": \"a\", \"SERVER_KEY\": \"b\"}", "b", std::nullopt},
      {"json last match null wins", "{\"server_key\": \"a\", \"Server_Key\": null}", "", std::nullopt},
      {"json escapes decoded", "{\"server_key\": \"a\\u00e9\\\"b\"}", "a\xC3\xA9\"b", std::nullopt},
      {"brace on its own line falls back to lines", "{\nserver_key=abc\n}\n", "abc", std::nullopt},
      {"json number falls back to lines", "{\"server_key\": 42}", "", std::nullopt},
      {"json number with line inside falls back", "{\"server_key\": 42,\n\"x\": 1}\nserver_key=lines\n", "lines",
       std::nullopt},
      // A decoded object would have set the origins; the line form finds none.
      {"json object value falls back", "{\"allowed_origins\": \"o\", \"server_key\": {}}", "", std::nullopt},
      {"json array value falls back", "{\"allowed_origins\": \"o\", \"server_key\": []}", "", std::nullopt},
      {"json bool value falls back", "{\"allowed_origins\": \"o\", \"server_key\": true}", "", std::nullopt},
      {"json number value falls back", "{\"allowed_origins\": \"o\", \"SERVER_KEY\": 1.5}", "", std::nullopt},
      {"trailing text falls back", "{\"server_key\": \"j\"} x\nserver_key=l", "l", std::nullopt},
      {"two objects fall back", "{\"server_key\": \"j\"}{}", "", std::nullopt},
      {"no-break space before brace falls back", "\xC2\xA0{\"server_key\": \"j\"}", "", std::nullopt},
      {"origins line", "allowed_origins = https://a.example, null\nserver_key=k\n", "k", "https://a.example, null"},
      {"origins json", "{\"Allowed_Origins\": \"https://a.example\"}", "", "https://a.example"},
      {"origins json null", "{\"allowed_origins\": \"x\", \"allowed_origins\": null}", "", std::nullopt},
      // An allow-list that is not a text is passed over; the key still counts.
      {"origins json number ignored", "{\"server_key\": \"k\", \"allowed_origins\": 1}", "k", std::nullopt, true},
      {"origins json list ignored",
       "{\"server_key\": \"k\", \"allowed_origins\": [\"https://a.example\", {\"b\": [1]}]}", "k", std::nullopt, true},
      {"origins json object ignored", "{\"allowed_origins\": {\"a\": \"b\"}, \"server_key\": \"k\"}", "k", std::nullopt,
       true},
      {"origins json earlier text kept", "{\"allowed_origins\": \"a\", \"allowed_origins\": false}", "", "a", true},
      {"origins json in a failed object not reported", "{\"allowed_origins\": 1, \"server_key\": 2}", "", std::nullopt},
      // Strings in the JSON form: U+FFFD for what cannot be decoded.
      {"json invalid byte in key", "{\"server_key\": \"a\xFF\xC0z\"}", "a\xEF\xBF\xBD\xEF\xBF\xBDz", std::nullopt},
      {"json lone surrogate in key", "{\"server_key\": \"a\\ud800z\\udfff\"}", "a\xEF\xBF\xBDz\xEF\xBF\xBD",
       std::nullopt},
      {"json invalid byte in origins", "{\"allowed_origins\": \"https://a.example,\xE2\x82\"}", "",
       "https://a.example,\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"origins empty line value", "allowed_origins=\n", "", ""},
      {"origins last line wins", "allowed_origins=a\nallowed_origins=b\n", "", "b"},
  };
  for (const FileCase& c : cases) {
    // The notes argument is left out here and passed below, so each row also runs the parser
    // without anywhere to report to.
    HelperConfig config = ParseConfigText(c.content);
    EXPECT_EQ(config.ServerKey, c.key) << c.name;
    EXPECT_EQ(config.allowedOrigins, c.origins) << c.name;
    ConfigTextNotes notes;
    // The flag starts as the opposite of what the row expects. The check below therefore passes
    // only if the parser writes the flag itself, to false as well as to true; a parser that merely
    // set it on a bad value would fail the rows expecting false.
    notes.originsNotText = !c.originsNotText;
    ParseConfigText(c.content, &notes);
    EXPECT_EQ(notes.originsNotText, c.originsNotText) << c.name;
  }
}

// Content that begins with "{" and does not decode: where, why, and whether
// the line form still found a setting.
TEST(ConfigFile, JsonErrorsSayWhereAndWhy) {
  // An empty error covers two outcomes: the object decoded, or the content was not taken as JSON
  // at all. The lineSettings column tells them apart in the first two rows, and the last row shows
  // that a JSON error and a setting found by the line form can occur together.
  struct Case {
    const char* name;
    std::string content;
    std::string error;
    bool lineSettings;
  };
  // Columns count from 1. A rejected bool, list or object is reported at its first character, but
  // a number just after its last one: in {"server_key": 42} the digits are at columns 16 and 17
  // and the error is at 18. Unclosed input is reported one past its end, 18 characters giving
  // column 19. In the "too deep" row five characters precede the brackets, so column 10005 is the
  // 10000th "[".
  const Case cases[] = {
      {"decodes", "{\"server_key\": \"k\"}", "", false},
      {"not json at all", "server_key=k", "", true},
      {"trailing comma", "{\n  \"server_key\": \"k\",\n}\n", "line 3, column 1: syntax error", false},
      {"number key", "{\"server_key\": 42}", "line 1, column 18: server_key is a number, not a text", false},
      {"bool key", "{\"SERVER_KEY\": true}", "line 1, column 16: server_key is true, not a text", false},
      {"list key", "{\"server_key\": [\"k\"]}", "line 1, column 16: server_key is a list, not a text", false},
      {"object key", "{\"server_key\": {}}", "line 1, column 16: server_key is an object, not a text", false},
      {"text after the object", "{}\n}", "line 2, column 1: text after the object", false},
      {"unclosed", "{\"server_key\": \"k\"", "line 1, column 19: incomplete JSON", false},
      {"too deep", "{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}",
       "line 1, column 10005: too deep", false},
      {"a line form inside braces", "{\nserver_key=abc\n}\n", "line 2, column 1: syntax error", true},
  };
  for (const Case& c : cases) {
    ConfigTextNotes notes;
    ParseConfigText(c.content, &notes);
    EXPECT_EQ(notes.jsonError, c.error) << c.name;
    EXPECT_EQ(notes.lineSettings, c.lineSettings) << c.name;
  }
}

// Every refusal must leave the key empty, so a caller that reuses a config object cannot carry on
// with a key from an earlier load. Refusals also fall into two kinds, a file that is absent and a
// file that is there but unusable, which the optional last argument tells apart.
TEST(ConfigFile, ReadErrorsAndSuccess) {
  TempDir dir;
  HelperConfig config;
  // A leftover value makes the clearing visible; with a fresh config the check for an empty key
  // would pass even if the loader touched nothing.
  config.ServerKey = "stale";
  std::string err;
  EXPECT_FALSE(loadConfigFile(dir.Path("missing.conf"), &config, &err));
  EXPECT_EQ(config.ServerKey, "");
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;

  // Files that are there and cannot be used: each named with its reason.
  const std::string fifo = dir.Path("fifo.conf");
  // Nothing opens the writing end, so an ordinary blocking open for reading would wait for ever.
  // The loader has to find out the file type without such a wait, or this test hangs instead of
  // failing.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string zero = dir.Path("zero.conf");
  // Reading /dev/zero never reaches an end of file. Going through a link also checks that the type
  // named in the error is that of the target, not of the link.
  ASSERT_EQ(0, symlink("/dev/zero", zero.c_str()));
  const std::string loop = dir.Path("loop.conf");
  // The link points to itself, so resolving it fails in open with ELOOP. That is an error other
  // than "not found" and must not be reported as a missing file.
  ASSERT_EQ(0, symlink(loop.c_str(), loop.c_str()));
  // The first line takes 13 bytes, so this file is 13 bytes over the limit. It starts with a valid
  // key on purpose: a loader that read up to the limit and parsed that part would return "k"
  // instead of refusing.
  const std::string large = dir.Write("large.conf", "server_key=k\n" + std::string(kMaxConfigFileBytes, '#'));
  // 13 bytes plus the limit less 13 is exactly the limit, which is still accepted further down. If
  // the first line changes length, the 13 must change with it.
  const std::string largest = dir.Write("largest.conf", "server_key=k\n" + std::string(kMaxConfigFileBytes - 13, '#'));
  const std::string comma = dir.Write("comma.conf", "{\"server_key\": \"k\",}");
  // Whole messages are compared, so the wording is part of what is tested. The path comes first
  // except where open itself fails, when the text starts with "open". In the JSON row the comma is
  // at column 19 and the brace that breaks the syntax at 20.
  const struct {
    std::string path;
    std::string err;
  } refused[] = {
      {dir.Path(""), dir.Path("") + ": a directory, not a regular file"},
      {fifo, fifo + ": a FIFO, not a regular file"},
      {zero, zero + ": a character device, not a regular file"},
      {loop, "open " + loop + ": Too many levels of symbolic links"},
      {large, large + ": longer than 1048576 bytes"},
      {comma, comma + ": not valid JSON: line 1, column 20: syntax error"},
  };
  for (const auto& c : refused) {
    err.clear();
    config.ServerKey = "stale";
    // Starts as true so that the loader has to set it to false; the separate check for a missing
    // file below starts from false for the same reason.
    bool missing = true;
    EXPECT_FALSE(loadConfigFile(c.path, &config, &err, &missing)) << c.path;
    EXPECT_EQ(err, c.err);
    EXPECT_FALSE(missing) << c.path;
    EXPECT_EQ(config.ServerKey, "") << c.path;
  }
  bool missing = false;
  EXPECT_FALSE(loadConfigFile(dir.Path("missing.conf"), &config, &err, &missing));
  EXPECT_TRUE(missing);
  EXPECT_TRUE(loadConfigFile(largest, &config, &err));
  EXPECT_EQ(config.ServerKey, "k");

  // The failed load above left its message in err, so it is emptied first to show that a
  // successful load adds none. An empty file is a success with no key, not an error.
  err.clear();
  EXPECT_TRUE(loadConfigFile(dir.Write("empty.conf", ""), &config, &err));
  EXPECT_EQ(config.ServerKey, "");
  EXPECT_TRUE(err.empty());

  EXPECT_TRUE(loadConfigFile(dir.Write("k.conf", "server_key=abc\n"), &config, &err));
  EXPECT_EQ(config.ServerKey, "abc");
}

// The file name is replaced by helper.conf and the directory part is tidied: the doubled slash and
// "." go, and "bin/../bin" folds to "bin". An executable directly under the root must give one
// leading slash, not two.
TEST(ConfigFile, PathBesideExecutableIsNormalised) {
  EXPECT_EQ(ConfigPathBeside("/opt/orvanta/bin/orvanta-helper"), "/opt/orvanta/bin/helper.conf");
  EXPECT_EQ(ConfigPathBeside("/opt//orvanta/./bin/../bin/orvanta-helper"), "/opt/orvanta/bin/helper.conf");
  EXPECT_EQ(ConfigPathBeside("/orvanta-helper"), "/helper.conf");
}

TEST(ConfigFile, DefaultSourcesNameTheExecutablesDirectoryThenEtc) {
  ConfigSources sources = DefaultConfigSources();
  // Asserted rather than expected, because the lines below index both elements.
  ASSERT_EQ(sources.candidates.size(), 2u);
  char exe[4096];
  // readlink does not end the text with a null byte, so the returned count is what sets the length
  // of the string built below. A failure gives -1, which the assertion stops before it is cast to
  // an unsigned size.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(sources.candidates[0], ConfigPathBeside(std::string(exe, static_cast<size_t>(n))));
  EXPECT_EQ(sources.candidates[1], "/etc/orvanta/helper.conf");
}

// A fake environment and two candidate files in a temporary directory.
class LoadConfigTest : public testing::Test {
 protected:
  // The lookup reads env_ through this at call time, and the pointer it returns points into the
  // map's own string, so it holds until that entry is changed or removed. The order of the
  // candidates is their priority: beside_ before system_.
  ConfigSources sources() {
    ConfigSources sources;
    sources.getenv = [this](const char* name) -> const char* {
      auto it = env_.find(name);
      return it == env_.end() ? nullptr : it->second.c_str();
    };
    sources.candidates = {beside_, system_};
    return sources;
  }
  // An empty keyOption stands for no option given, whereas the origins use nullopt for that, since
  // an empty origins option is a choice of its own.
  HelperConfig load(const std::string& keyOption, const std::optional<std::string>& originsOption = std::nullopt) {
    return LoadConfigFrom(keyOption, originsOption, sources());
  }

  // Must stay ahead of beside_ and system_: members are initialised in the order they are
  // declared, and both paths are built from this directory. Neither file exists until a test
  // writes it.
  TempDir dir_;
  std::string beside_ = dir_.Path("beside.conf");
  std::string system_ = dir_.Path("system.conf");
  std::map<std::string, std::string> env_;
  // Collects across all the loads of one test, so a test that loads several times expects the
  // messages of every load in order.
  LogCapture log_;
};

TEST_F(LoadConfigTest, OptionWinsOverEverything) {
  env_["ORVANTA_SERVER_KEY"] = "from-env";
  dir_.Write("beside.conf", "server_key=from-beside\n");
  HelperConfig config = load("from-option");
  EXPECT_EQ(config.ServerKey, "from-option");
  // The whole list is compared, so a second line, such as one saying that the file was loaded,
  // would fail the test too.
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"[CONFIG] Server key from command line"});
}

TEST_F(LoadConfigTest, EnvironmentWinsOverFiles) {
  env_["ORVANTA_SERVER_KEY"] = "from-env";
  dir_.Write("beside.conf", "server_key=from-beside\n");
  EXPECT_EQ(load("").ServerKey, "from-env");
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"[CONFIG] Server key from environment variable"});
}

// A variable that is set but empty must not hide the files, otherwise an empty entry in a
// service's environment would switch the key off.
TEST_F(LoadConfigTest, EmptyEnvironmentCountsAsUnset) {
  env_["ORVANTA_SERVER_KEY"] = "";
  dir_.Write("system.conf", "server_key=from-system\n");
  EXPECT_EQ(load("").ServerKey, "from-system");
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"[CONFIG] Loaded from " + system_});
}

// The search ends at the first file that can be read, not at the first that holds a key. Settings
// are therefore not merged across files: the key in system.conf stays unused.
TEST_F(LoadConfigTest, FirstReadableFileWinsEvenWithoutKey) {
  dir_.Write("beside.conf", "# nothing here\n");
  dir_.Write("system.conf", "server_key=from-system\n");
  EXPECT_EQ(load("").ServerKey, "");
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"[CONFIG] Loaded from " + beside_});
}

// Unlike a readable file without a key, one that cannot be used does not end the search. It costs
// a warning with the reason, and the next candidate is tried.
TEST_F(LoadConfigTest, UnusableFileBesideIsNamedAndPassedOver) {
  mkdir(beside_.c_str(), 0755);  // a directory cannot be read as a file
  dir_.Write("system.conf", "{\"server_key\": \"from-system\"}");
  EXPECT_EQ(load("").ServerKey, "from-system");
  EXPECT_EQ(log_.Messages(),
            (std::vector<std::string>{
                "WARNING: configuration file not used: " + beside_ + ": a directory, not a regular file",
                "[CONFIG] Loaded from " + system_,
            }));
}

// The origins in this file are valid text, yet they are dropped along with the bad key: a failed
// object is refused whole, not used in part. The 7 is at column 16, and the error is given just
// after it, at 17.
TEST_F(LoadConfigTest, FileThatFailsAsJsonIsNotLoaded) {
  dir_.Write("beside.conf", "{\"server_key\": 7, \"allowed_origins\": \"https://a.example\"}");
  HelperConfig config = load("");
  EXPECT_EQ(config.ServerKey, "");
  EXPECT_FALSE(config.allowedOrigins);
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{
                                 "WARNING: configuration file not used: " + beside_ +
                                     ": not valid JSON: line 1, column 17: server_key is a number, not a text",
                                 "[CONFIG] No configuration found (server key verification disabled)",
                             }));
}

TEST_F(LoadConfigTest, NothingFound) {
  HelperConfig config = load("");
  EXPECT_EQ(config.ServerKey, "");
  EXPECT_FALSE(config.allowedOrigins);
  EXPECT_EQ(log_.Messages(),
            std::vector<std::string>{"[CONFIG] No configuration found (server key verification disabled)"});
}

// The three loads take the key from the option, the environment and the file in turn. All three
// values contain "secret", so one search covers every source; a new source needs a value with the
// same word.
TEST_F(LoadConfigTest, KeyNeverLogged) {
  env_["ORVANTA_SERVER_KEY"] = "secret-env";
  load("secret-option");
  load("");
  env_.clear();
  dir_.Write("beside.conf", "server_key=secret-file\n");
  load("");
  for (const std::string& m : log_.Messages()) EXPECT_EQ(m.find("secret"), std::string::npos) << m;
}

TEST_F(LoadConfigTest, OriginsFromOptionThenEnvironmentThenFile) {
  dir_.Write("beside.conf", "server_key=k\nallowed_origins=https://file.example\n");
  env_["ORVANTA_ALLOWED_ORIGINS"] = "https://env.example";

  // An engaged optional holding "" beats the environment, so an empty list can be set from the
  // command line. An empty variable, tried below, counts as unset and lets the file through.
  EXPECT_EQ(load("", std::string("")).allowedOrigins, "");  // given empty: still the option
  EXPECT_EQ(load("").allowedOrigins, "https://env.example");
  env_["ORVANTA_ALLOWED_ORIGINS"] = "";
  EXPECT_EQ(load("").allowedOrigins, "https://file.example");
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{
                                 "[CONFIG] Loaded from " + beside_,
                                 "[CONFIG] Allowed origins from command line",
                                 "[CONFIG] Loaded from " + beside_,
                                 "[CONFIG] Allowed origins from environment variable",
                                 "[CONFIG] Loaded from " + beside_,
                                 "[CONFIG] Allowed origins from " + beside_,
                             }));
}

// The key and the origins are looked up separately, so a key from the command line does not stop
// the files from being read for origins. No "Loaded from" line is expected here, as the key did
// not come from the file.
TEST_F(LoadConfigTest, OriginsFromFileWhenKeyCameFromCommandLine) {
  dir_.Write("system.conf", "allowed_origins=null\n");
  HelperConfig config = load("opt");
  EXPECT_EQ(config.ServerKey, "opt");
  EXPECT_EQ(config.allowedOrigins, "null");
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{
                                 "[CONFIG] Server key from command line",
                                 "[CONFIG] Allowed origins from " + system_,
                             }));
}

TEST_F(LoadConfigTest, OriginsThatAreNotTextAreIgnoredWithAWarning) {
  // The value is spliced in without quotes, so it becomes a JSON list in the first pass and a
  // number in the second. Unlike a key of the wrong type, this leaves the file in use and its key
  // valid.
  for (const char* origins : {"[\"https://a.example\"]", "1"}) {
    dir_.Write("beside.conf", std::string("{\"server_key\":\"k\",\"allowed_origins\":") + origins + "}");
    HelperConfig config = load("");
    EXPECT_EQ(config.ServerKey, "k") << origins;
    EXPECT_FALSE(config.allowedOrigins) << origins;
  }
  const std::string warning = "WARNING: allowed_origins in " + beside_ + " is not a text; ignored";
  EXPECT_EQ(log_.Messages(), (std::vector<std::string>{
                                 warning,
                                 "[CONFIG] Loaded from " + beside_,
                                 warning,
                                 "[CONFIG] Loaded from " + beside_,
                             }));
}

// The first readable file settles the origins as well, even when it does not mention them;
// otherwise the key and the origins could come from two different files.
TEST_F(LoadConfigTest, OriginsOnlyFromFirstReadableFile) {
  dir_.Write("beside.conf", "server_key=k\n");
  dir_.Write("system.conf", "allowed_origins=https://system.example\n");
  EXPECT_FALSE(load("").allowedOrigins);
  EXPECT_EQ(log_.Messages(), std::vector<std::string>{"[CONFIG] Loaded from " + beside_});
}

TEST(SplitOrigins, TrimsAndDropsEmptyEntries) {
  // Empty text gives no entries, not one empty entry.
  EXPECT_EQ(SplitOrigins(""), std::vector<std::string>{});
  // Blanks and tabs around an entry are trimmed, and the gap in ",," and the piece after the last
  // comma are dropped, which leaves three entries in their original order. The word null is kept
  // as ordinary text.
  EXPECT_EQ(SplitOrigins(" https://a.example ,null,, \thttp://b:8080 ,"),
            (std::vector<std::string>{"https://a.example", "null", "http://b:8080"}));
}

}  // namespace
}  // namespace orvanta
