#include "base/library_search.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>

#include "base/fd.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

constexpr const char* kLoaderCache = "/etc/ld.so.cache";
// glibc's cache format since 2.32: a header, then entries of fixed size
// whose key (the library name) and value (its path) are offsets from the
// start of the file.
constexpr std::string_view kCacheMagic = "glibc-ld.so.cache1.1";
constexpr size_t kCacheHeaderSize = 48;  // magic, nlibs, len_strings, flags, extension, unused
constexpr size_t kCacheEntrySize = 24;   // flags, key, value, osversion, hwcap

// The first bytes of an ELF file that tell its class, byte order and
// machine.
struct ElfKind {
  unsigned char elfClass = 0;
  unsigned char data = 0;
  uint16_t machine = 0;
  bool operator==(const ElfKind&) const = default;
};

bool ReadElfKind(const char* path, ElfKind* kind) {
  OwnedFd fd(RetryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
  if (fd.Get() < 0) return false;
  unsigned char header[20];
  if (RetryOnEintr([&] { return ::pread(fd.Get(), header, sizeof header, 0); }) != sizeof header) return false;
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0) return false;
  kind->elfClass = header[EI_CLASS];
  kind->data = header[EI_DATA];
  std::memcpy(&kind->machine, header + 18, sizeof kind->machine);  // e_machine, in the file's byte order
  return true;
}

bool Loadable(const std::string& path) {
  static const ElfKind own = [] {
    ElfKind kind;
    ReadElfKind("/proc/self/exe", &kind);
    return kind;
  }();
  ElfKind kind;
  return ReadElfKind(path.c_str(), &kind) && kind == own;
}

uint32_t ReadU32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The NUL-terminated string at `offset`, or empty when it runs off the end.
std::string_view StringAt(std::string_view bytes, uint32_t offset) {
  if (offset >= bytes.size()) return {};
  const size_t end = bytes.find('\0', offset);
  if (end == std::string_view::npos) return {};
  return bytes.substr(offset, end - offset);
}

// The loader's search directories for the program's own dependencies.
std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs;
  void* self = ::dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) return dirs;
  Dl_serinfo size;
  if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::unique_ptr<char[]> buffer(new char[size.dls_size]);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.get());
    *info = size;
    if (::dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned int i = 0; i < info->dls_cnt; ++i) dirs.emplace_back(info->dls_serpath[i].dls_name);
    }
  }
  ::dlclose(self);
  return dirs;
}

}  // namespace

std::vector<std::string> CachedLibraryPaths(std::string_view cache, std::string_view soname) {
  std::vector<std::string> paths;
  if (cache.size() < kCacheHeaderSize || cache.substr(0, kCacheMagic.size()) != kCacheMagic) return paths;
  const uint32_t count = ReadU32(cache, kCacheMagic.size());
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kCacheHeaderSize + static_cast<size_t>(i) * kCacheEntrySize;
    if (at + kCacheEntrySize > cache.size()) break;
    if (StringAt(cache, ReadU32(cache, at + 4)) != soname) continue;
    const std::string_view path = StringAt(cache, ReadU32(cache, at + 8));
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

std::string FindLibrary(const char* soname) {
  for (const std::string& dir : SearchDirectories()) {
    std::string path = dir + "/" + soname;
    if (Loadable(path)) return path;
  }
  std::string cache;
  ReadWholeFile(kLoaderCache, std::numeric_limits<size_t>::max(), &cache);
  for (std::string& path : CachedLibraryPaths(cache, soname)) {
    if (Loadable(path)) return path;
  }
  return {};
}

}  // namespace orvanta
