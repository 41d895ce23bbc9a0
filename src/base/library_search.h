// Finds the file the dynamic loader would open for a library name such as
// "libxdo.so.3", without loading it: a caller can say at start-up whether a
// library it loads later is there, and hold none of its pages meanwhile.
// It looks where the loader looks: LD_LIBRARY_PATH, the program's run path
// and the system directories (as the loader itself lists them, dlinfo
// RTLD_DI_SERINFO), and the loader's cache (/etc/ld.so.cache). A file
// counts only when it is an ELF object of the helper's own class, byte
// order and machine. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The path of the file the loader would find for `soname`, or empty.
std::string FindLibrary(const char* soname);

// The paths that the loader's cache, given as the bytes of an
// ld.so.cache file in the format of glibc 2.32 and later, holds for
// `soname`, in the cache's order; none for another format.
std::vector<std::string> CachedLibraryPaths(std::string_view cache, std::string_view soname);

}  // namespace orvanta
