/*
 * Works out from the locale variables whether programs get a UTF-8 character type, and applies the
 * resulting fix either to the helper's own environment or to a single tool run.
 */
#include "app/in_process.h"

#include <cstdlib>
#include <string>

#include "base/environment.h"
#include "base/utf8_text.h"

namespace orvanta {
bool LocaleIsUtf8(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  // Without an '@', find gives npos and the whole codeset stays. "de_DE.utf-8@euro" is cut to
  // "utf-8", then folded to "utf8".
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded = LowerAscii(codeset);
  std::erase(folded, '-');
  return folded == "utf8";
}

CtypeFix Utf8CtypeFix(const std::function<const char*(const char*)>& getenv) {
  CtypeFix fix;
  std::string all = ReadEnvironment(getenv, "LC_ALL");
  std::string ctype = ReadEnvironment(getenv, "LC_CTYPE");
  std::string effective = !all.empty() ? all : !ctype.empty() ? ctype : ReadEnvironment(getenv, "LANG");
  if (LocaleIsUtf8(effective)) return fix;
  fix.setCtype = true;
  fix.unsetAll = !all.empty();
  return fix;
}

CommandRunner::EnvironmentChanges Utf8CtypeChanges(const CtypeFix& fix) {
  CommandRunner::EnvironmentChanges changes;
  if (fix.unsetAll) changes.emplace_back("LC_ALL");
  if (fix.setCtype) changes.emplace_back("LC_CTYPE=C.UTF-8");
  return changes;
}

void PrepareInProcessEnvironment(PosixRunner& runner) {
  // Must come before the changes below, so that tool runs keep the inherited values.
  runner.KeepEnvironment();
  CtypeFix fix = Utf8CtypeFix(nullptr);
  if (fix.unsetAll) ::unsetenv("LC_ALL");
  if (fix.setCtype) ::setenv("LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace orvanta
