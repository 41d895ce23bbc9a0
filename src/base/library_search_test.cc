/*
 * Tests the cache parser on bytes built in memory, and the whole search against the libraries of
 * the machine that runs the test. Cache() must keep to the header size, entry size and field
 * offsets that CachedLibraryPaths reads, or the first test checks nothing real. The second test
 * needs a system where libc.so.6 can be found.
 */
#include "base/library_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using Paths = std::vector<std::string>;

// A cache in glibc's format: `entries` as (name, path) pairs, the strings
// after the table.
std::string Cache(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string header = "glibc-ld.so.cache1.1";
  // The magic fills bytes 0 to 19, so the count follows at 20; the parser reads nothing from the
  // rest of the header.
  header.resize(48, '\0');
  const uint32_t count = static_cast<uint32_t>(entries.size());
  std::memcpy(header.data() + 20, &count, sizeof count);
  std::string table, strings;
  // Offsets count from the start of the file: with three entries the strings begin at 48 + 3 * 24
  // = 120, so the first name is at 120 and its path at 120 + 11 + 1 = 132.
  const size_t strings_at = header.size() + entries.size() * 24;
  for (const auto& [name, path] : entries) {
    const uint32_t fields[6] = {0x303,
                                static_cast<uint32_t>(strings_at + strings.size()),
                                static_cast<uint32_t>(strings_at + strings.size() + name.size() + 1),
                                0,
                                0,
                                0};
    table.append(reinterpret_cast<const char*>(fields), sizeof fields);
    strings += name + '\0' + path + '\0';
  }
  return header + table + strings;
}

TEST(LibrarySearch, CacheEntriesByName) {
  const std::string cache = Cache({{"libxdo.so.3", "/opt/lib/libxdo.so.3"},
                                   {"libX11.so.6", "/usr/lib/libX11.so.6"},
                                   {"libxdo.so.3", "/usr/lib/libxdo.so.3"}});
  struct Case {
    std::string cache;
    const char* name;
    Paths want;
  } cases[] = {
      {cache, "libxdo.so.3", {"/opt/lib/libxdo.so.3", "/usr/lib/libxdo.so.3"}},
      {cache, "libX11.so.6", {"/usr/lib/libX11.so.6"}},
      {cache, "libxdo.so", {}},
      {"ld.so-1.7.0" + cache.substr(11), "libX11.so.6", {}},                         // an older format
      {cache.substr(0, 48 + 24), "libX11.so.6", {}},                                 // cut inside the table
      {cache.substr(0, cache.size() - 5), "libxdo.so.3", {"/opt/lib/libxdo.so.3"}},  // last path cut short
      {"", "libxdo.so.3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, CachedLibraryPaths(c.cache, c.name));
  }
}

TEST(LibrarySearch, FindsWhatTheLoaderLoadsAndNothingElse) {
  const std::string libc = FindLibrary("libc.so.6");
  ASSERT_FALSE(libc.empty());
  // Only the file name is compared, since the directory differs between systems.
  EXPECT_EQ("/libc.so.6", libc.substr(libc.rfind('/')));
  EXPECT_EQ("", FindLibrary("liborvanta-not-installed.so.1"));
  // libc6-dev's libc.so, in a system directory, is a linker script: the
  // loader would skip it.
  EXPECT_EQ("", FindLibrary("libc.so"));
}

}  // namespace
}  // namespace orvanta
